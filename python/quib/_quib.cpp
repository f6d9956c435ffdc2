// SPDX-License-Identifier: MIT
// The extension module quib._quib: libquib's C API for Python, in the
// manner of the standard library's zlib, bz2 and lzma. Bytes come in
// through the buffer protocol (bytes, bytearray, memoryview, array, mmap),
// and the GIL is released while coding, so threads decode in parallel.
#define PY_SSIZE_T_CLEAN
// The stable ABI of CPython 3.11 and later: one build serves every later
// version (setup.py tags the wheel abi3).
#define Py_LIMITED_API 0x030B0000
#include <Python.h>
#include <pythread.h>

#include <quib/lzss.h>

#include "_programs.h"
#include "messages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Both sizes of a container are 32-bit.
constexpr unsigned long long max_size = QUIB_MAX_SIZE;

// quib's words for each failure, from the programs' own table.
const char* const invalid_data = message::invalid;
const char* const cannot_read = message::cannot_read;
const char* const too_large = message::too_large;

// What each instance of the module holds: its exception and its types,
// made afresh for every interpreter that imports it.
struct module_state {
    PyObject* error;  // quib.Error
    PyObject* truncated;  // quib.TruncatedError: a quib.Error and an EOFError
    PyObject* decompressor_type;
    PyObject* compressor_type;
    PyObject* unpacker_type;
};

module_state* state_of(PyObject* module) { return static_cast<module_state*>(PyModule_GetState(module)); }

// Raises the module's quib.Error with message: for a file cut short
// ("Can't read file"), its TruncatedError, which is an EOFError too, as
// the standard library's decompressors raise for a cut stream.
PyObject* raise(const module_state* state, const char* message) {
    PyErr_SetString(std::strcmp(message, cannot_read) == 0 ? state->truncated : state->error, message);
    return nullptr;
}

// A buffer argument, released when this goes.
struct buffer {
    Py_buffer view{};
    bool held = false;

    bool take(PyObject* object) {
        held = PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) == 0;
        return held;
    }
    ~buffer() {
        if (held) PyBuffer_Release(&view);
    }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view.buf); }
    Py_ssize_t size() const { return view.len; }
};

// A size argument: an int (not a bool) from 0 to 4 GiB - 1.
bool take_size(PyObject* object, std::uint32_t* size) {
    if (PyBool_Check(object) || !PyLong_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "size must be an int");
        return false;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    if (overflow < 0 || (overflow == 0 && value < 0)) {
        PyErr_SetString(PyExc_ValueError, "size must not be negative");
        return false;
    }
    if (overflow > 0 || static_cast<unsigned long long>(value) > max_size) {
        PyErr_SetString(PyExc_OverflowError, "size must be less than 4 GiB");
        return false;
    }
    *size = static_cast<std::uint32_t>(value);
    return true;
}

PyObject* new_bytes(Py_ssize_t size) { return PyBytes_FromStringAndSize(nullptr, size); }
std::uint8_t* bytes_data(PyObject* bytes) {
    return reinterpret_cast<std::uint8_t*>(PyBytes_AsString(bytes));
}

// A threads= argument (null: not given, 1): a count, by the library's one
// rule (quib_thread_count): 0 for every core this process may use (-1
// too), and a count past QUIB_MAX_THREADS taken as that. A bool is not a
// count (TypeError); below -1 is a ValueError.
bool take_threads(PyObject* object, unsigned* threads) {
    *threads = 1;
    if (object == nullptr) return true;
    if (PyBool_Check(object) || !PyLong_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "threads must be an int");
        return false;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    if (overflow < 0 || value < -1) {
        PyErr_SetString(PyExc_ValueError, "threads must be a count, or 0 (or -1) for every usable core");
        return false;
    }
    const bool past_most = overflow > 0 || value > QUIB_MAX_THREADS;
    *threads = quib_thread_count(past_most ? QUIB_MAX_THREADS + 1 : value == -1 ? 0 : static_cast<unsigned>(value));
    return true;
}
// A level= argument (null: not given, the default): an int from
// QUIB_MIN_LEVEL to QUIB_MAX_LEVEL (ValueError otherwise; TypeError for
// anything but an int, a bool included).
bool take_level(PyObject* object, int* level) {
    *level = QUIB_DEFAULT_LEVEL;
    if (object == nullptr) return true;
    if (PyBool_Check(object) || !PyLong_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "level must be an int");
        return false;
    }
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(object, &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || value < QUIB_MIN_LEVEL || value > QUIB_MAX_LEVEL) {
        PyErr_SetString(PyExc_ValueError, "level must be from 1 (fastest) to 9 (smallest, the default)");
        return false;
    }
    *level = static_cast<int>(value);
    return true;
}

// The stream for data[0, size) at out (quib_encode_bound(size) bytes),
// made at level on threads threads; returns its length, or -1 with
// MemoryError set.
long long encode_into(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out, int level, unsigned threads) {
    // No more threads than the data keeps busy: the stream is the same.
    threads = quib_thread_count_for_input(threads, level, size);
    const std::size_t work_size = quib_encode_work_size(size, threads);
    void* work = PyMem_Malloc(work_size);
    if (work == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    std::uint64_t length = 0;
    quib_status status;
    Py_BEGIN_ALLOW_THREADS
    status = quib_encode_level(data, out, size, quib_encode_bound(size), level, threads, nullptr, work, work_size,
                               &length);
    Py_END_ALLOW_THREADS
    PyMem_Free(work);
    if (status != quib_ok) {
        PyErr_NoMemory();  // sized by the library itself: cannot happen
        return -1;
    }
    return static_cast<long long>(length);
}

// Scratch memory from Python's allocator, released when this goes: a stream
// is made there and then copied into a bytes object of its exact length
// (the stable ABI has no way to shrink one).
struct raw_memory {
    std::uint8_t* at = nullptr;
    explicit raw_memory(std::size_t size) : at(static_cast<std::uint8_t*>(PyMem_Malloc(size == 0 ? 1 : size))) {}
    ~raw_memory() { PyMem_Free(at); }
    raw_memory(const raw_memory&) = delete;
    raw_memory& operator=(const raw_memory&) = delete;
};

// Decodes stream into a new bytes object of exactly size bytes, or raises
// quib.Error when the stream does not give exactly that many.
PyObject* decode_exactly(const module_state* state, const std::uint8_t* stream, std::uint64_t stream_len,
                        std::uint32_t size) {
    if (size > QUIB_MAX_EXPANSION * stream_len) return raise(state, invalid_data);
    PyObject* out = new_bytes(size);
    if (out == nullptr) return nullptr;
    std::uint8_t* dst = bytes_data(out);
    const auto src_len = static_cast<std::uint32_t>(stream_len > max_size ? max_size : stream_len);
    std::uint32_t count;
    Py_BEGIN_ALLOW_THREADS
    count = quib_decode(stream, dst, src_len, size);
    Py_END_ALLOW_THREADS
    if (count != size) {
        Py_DECREF(out);
        return raise(state, invalid_data);
    }
    return out;
}

PyDoc_STRVAR(compress_doc,
"compress(data, /, *, level=9, threads=1)\n--\n\n"
"The token stream for data: at level 9, the default, the fewest tokens any\n"
"parse can have, byte for byte what quib-pack writes after the header;\n"
"levels 1 (fastest) to 8 look for matches less hard, as quib-pack's -1 to\n"
"-8. data is any bytes-like object of at most 4 GiB - 1 bytes\n"
"(OverflowError otherwise). threads: how many threads find matches, 0 (or\n"
"-1) for every usable core, a count past 256 taken as 256 (ValueError below\n"
"-1, TypeError for a bool); the stream is the same for every count.");

PyObject* compress(PyObject*, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"", "level", "threads", nullptr};
    PyObject* data_object;
    PyObject* level_value = nullptr;
    PyObject* threads_value = nullptr;
    unsigned threads;
    int level;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O|$OO:compress", const_cast<char**>(names), &data_object,
                                     &level_value, &threads_value) ||
        !take_level(level_value, &level) || !take_threads(threads_value, &threads)) {
        return nullptr;
    }
    buffer data;
    if (!data.take(data_object)) return nullptr;
    if (static_cast<unsigned long long>(data.size()) > max_size) {
        PyErr_SetString(PyExc_OverflowError, "data must be less than 4 GiB");
        return nullptr;
    }
    const auto size = static_cast<std::uint32_t>(data.size());
    // On a 32-bit build the bound may pass what a bytes object can hold.
    if (quib_encode_bound(size) > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    raw_memory stream(static_cast<std::size_t>(quib_encode_bound(size)));
    if (stream.at == nullptr) return PyErr_NoMemory();
    const long long length = encode_into(data.data(), size, stream.at, level, threads);
    if (length < 0) return nullptr;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(stream.at), static_cast<Py_ssize_t>(length));
}

PyDoc_STRVAR(decompress_doc,
"decompress(stream, size, /)\n--\n\n"
"The size bytes that stream decodes to. Raises quib.Error (\"Invalid compressed\n"
"data!\") when it does not give exactly size bytes, or when size is more than\n"
"any stream of that length can give (16 bytes per stream byte); ValueError for\n"
"a negative size and OverflowError for one of 4 GiB or more.");

PyObject* decompress(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "decompress() takes exactly 2 arguments (stream, size)");
        return nullptr;
    }
    buffer stream;
    std::uint32_t size;
    if (!stream.take(args[0]) || !take_size(args[1], &size)) return nullptr;
    return decode_exactly(state_of(module), stream.data(), static_cast<std::uint64_t>(stream.size()), size);
}

PyDoc_STRVAR(decompress_into_doc,
"decompress_into(stream, buffer, /)\n--\n\n"
"Decodes stream into buffer (any writable bytes-like object: bytearray,\n"
"memoryview, array, mmap; ValueError when it overlaps stream), which it\n"
"must fill exactly, and returns its length. Raises quib.Error (\"Invalid compressed data!\") when the stream\n"
"gives fewer bytes or is corrupt; buffer's contents are then unspecified.\n"
"A buffer kept and reused takes no allocation and no fresh pages, so\n"
"threads decoding at once scale as processes do.");

PyObject* decompress_into(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "decompress_into() takes exactly 2 arguments (stream, buffer)");
        return nullptr;
    }
    buffer stream;
    if (!stream.take(args[0])) return nullptr;
    Py_buffer out;
    if (PyObject_GetBuffer(args[1], &out, PyBUF_WRITABLE) != 0) return nullptr;
    PyObject* result = nullptr;
    // The decoder reads the stream while it writes the buffer: one range
    // that is both would be read after it was overwritten.
    const auto* out_at = static_cast<const std::uint8_t*>(out.buf);
    const bool overlap = out.len != 0 && stream.size() != 0 && out_at < stream.data() + stream.size() &&
                         stream.data() < out_at + out.len;
    if (overlap) {
        PyErr_SetString(PyExc_ValueError, "buffer must not overlap stream");
    } else if (static_cast<unsigned long long>(out.len) > max_size) {
        PyErr_SetString(PyExc_OverflowError, "buffer must be less than 4 GiB");
    } else {
        const auto size = static_cast<std::uint32_t>(out.len);
        const auto src_len = static_cast<std::uint32_t>(
            static_cast<unsigned long long>(stream.size()) > max_size ? max_size : stream.size());
        std::uint32_t count = 0;
        Py_BEGIN_ALLOW_THREADS
        count = quib_decode(stream.data(), static_cast<std::uint8_t*>(out.buf), src_len, size);
        Py_END_ALLOW_THREADS
        result = count == size ? PyLong_FromUnsignedLong(count) : raise(state_of(module), invalid_data);
    }
    PyBuffer_Release(&out);
    return result;
}

PyDoc_STRVAR(pack_doc,
"pack(data, header_from=None, *, level=9, threads=1)\n--\n\n"
"A whole container file for data: the 52-byte header, then the stream, as\n"
"quib-pack writes it. With header_from (the first 52 bytes of an existing\n"
"container, any bytes-like object) the header bytes that hold no size are\n"
"copied from it, as --header-from does. Raises quib.Error: \"Can't read file\"\n"
"when header_from is shorter than a header, \"File too large for the\n"
"container\" when data or its stream passes 4 GiB - 1 bytes. level and\n"
"threads as for compress().");

PyObject* pack(PyObject* module, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"data", "header_from", "level", "threads", nullptr};
    PyObject* data_object;
    PyObject* header_object = Py_None;
    PyObject* level_value = nullptr;
    PyObject* threads_value = nullptr;
    unsigned threads;
    int level;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O|O$OO:pack", const_cast<char**>(names), &data_object,
                                     &header_object, &level_value, &threads_value) ||
        !take_level(level_value, &level) || !take_threads(threads_value, &threads)) {
        return nullptr;
    }
    buffer data;
    buffer original;
    if (!data.take(data_object)) return nullptr;
    if (header_object != Py_None) {
        if (!original.take(header_object)) return nullptr;
        if (original.size() < QUIB_HEADER_SIZE) return raise(state_of(module), cannot_read);
    }
    if (static_cast<unsigned long long>(data.size()) > max_size) return raise(state_of(module), too_large);
    const auto size = static_cast<std::uint32_t>(data.size());
    if (quib_encode_bound(size) > static_cast<std::uint64_t>(PY_SSIZE_T_MAX - QUIB_HEADER_SIZE)) return PyErr_NoMemory();
    raw_memory file(QUIB_HEADER_SIZE + static_cast<std::size_t>(quib_encode_bound(size)));
    if (file.at == nullptr) return PyErr_NoMemory();
    const long long length = encode_into(data.data(), size, file.at + QUIB_HEADER_SIZE, level, threads);
    if (length < 0) return nullptr;
    if (static_cast<unsigned long long>(length) > max_size) return raise(state_of(module), too_large);
    const quib_header sizes = {static_cast<std::uint32_t>(length), size};
    quib_write_header(file.at, original.held ? original.data() : nullptr, sizes);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(file.at),
                                     QUIB_HEADER_SIZE + static_cast<Py_ssize_t>(length));
}

PyDoc_STRVAR(unpack_doc,
"unpack(container, /)\n--\n\n"
"The decoded bytes of a whole container file, with quib's checks in quib's\n"
"order. Raises quib.Error: \"Can't read file\" when the header or the stream\n"
"is cut short (or declares a stream of 0 bytes), \"Invalid compressed data!\"\n"
"when the stream does not decode to exactly the declared size. Bytes after\n"
"the stream are ignored.");

PyObject* unpack(PyObject* module, PyObject* argument) {
    const module_state* state = state_of(module);
    buffer file;
    if (!file.take(argument)) return nullptr;
    if (file.size() < QUIB_HEADER_SIZE) return raise(state, cannot_read);
    // The library's container decoder: quib's checks, in quib's order.
    const quib_header header = quib_read_header(file.data());
    const quib_header_check check = quib_check_header(header, file.size() - QUIB_HEADER_SIZE);
    if (check != quib_header_ok) return raise(state, message::for_header(check));
    PyObject* out = new_bytes(header.uncompressed_size);
    if (out == nullptr) return nullptr;
    quib_status status;
    std::uint64_t produced = 0;
    Py_BEGIN_ALLOW_THREADS
    status = quib_unpack(file.data(), file.size(), bytes_data(out), header.uncompressed_size, &produced);
    Py_END_ALLOW_THREADS
    if (status != quib_ok) {
        Py_DECREF(out);
        return raise(state, message::for_container(status));
    }
    return out;
}

PyDoc_STRVAR(read_header_doc,
"read_header(data, /)\n--\n\n"
"The two sizes of a container's header, (compressed_size,\n"
"uncompressed_size), from the first 52 bytes of data; quib.Error (\"Can't\n"
"read file\") for fewer. quib.read_header gives them as a Header.");

PyObject* read_header(PyObject* module, PyObject* argument) {
    buffer data;
    if (!data.take(argument)) return nullptr;
    if (data.size() < QUIB_HEADER_SIZE) return raise(state_of(module), cannot_read);
    const quib_header header = quib_read_header(data.data());
    return Py_BuildValue("(kk)", static_cast<unsigned long>(header.compressed_size),
                         static_cast<unsigned long>(header.uncompressed_size));
}

PyDoc_STRVAR(check_header_doc,
"check_header(compressed_size, uncompressed_size, available, /)\n--\n\n"
"quib's checks of a header, in quib's order: 0 when they pass, 1 when the\n"
"stream cannot be read whole (quib says \"Can't read file\"), 2 when it\n"
"cannot decode to the declared size (\"Invalid compressed data!\"). available\n"
"is the count of bytes after the header, or -1 when it is not known.");

PyObject* check_header(PyObject*, PyObject* args) {
    unsigned long compressed;
    unsigned long uncompressed;
    long long available;
    if (!PyArg_ParseTuple(args, "kkL:check_header", &compressed, &uncompressed, &available)) return nullptr;
    if (compressed > max_size || uncompressed > max_size) {
        PyErr_SetString(PyExc_OverflowError, "sizes are 32-bit");
        return nullptr;
    }
    const quib_header header = {static_cast<std::uint32_t>(compressed), static_cast<std::uint32_t>(uncompressed)};
    return PyLong_FromLong(quib_check_header(header, available));
}

PyDoc_STRVAR(write_header_doc,
"write_header(original, compressed_size, uncompressed_size, /)\n--\n\n"
"A 52-byte header for the two sizes, with the bytes that hold no size\n"
"copied from original (a header's 52 bytes), or zero when it is None.");

PyObject* write_header(PyObject* module, PyObject* args) {
    PyObject* original_object;
    unsigned long compressed;
    unsigned long uncompressed;
    if (!PyArg_ParseTuple(args, "Okk:write_header", &original_object, &compressed, &uncompressed)) return nullptr;
    if (compressed > max_size || uncompressed > max_size) {
        PyErr_SetString(PyExc_OverflowError, "sizes are 32-bit");
        return nullptr;
    }
    buffer original;
    if (original_object != Py_None) {
        if (!original.take(original_object)) return nullptr;
        if (original.size() < QUIB_HEADER_SIZE) return raise(state_of(module), cannot_read);
    }
    PyObject* out = new_bytes(QUIB_HEADER_SIZE);
    if (out == nullptr) return nullptr;
    quib_write_header(bytes_data(out), original.held ? original.data() : nullptr,
                      {static_cast<std::uint32_t>(compressed), static_cast<std::uint32_t>(uncompressed)});
    return out;
}

// ---- Incremental objects ------------------------------------------------
//
// Every object Python can make answers every call: tp_new sets it up with
// its lock (so an object made by __new__ alone, as copy or a careless
// subclass makes one, refuses politely), __init__ (again, from any
// thread, during another call too) starts it over under that lock, and a
// call that fails halfway (memory, mostly) leaves an object that refuses
// every later call rather than one that would hand out a stream or an
// output with a hole in it.

// The end of an object of one of the module's heap types, which each hold
// a reference to their type.
void free_object(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);
}

// Where an object stands.
enum class stage { unset, ready, broken };

const char not_set_up[] = "%s() was not set up: its __init__ has not run";
const char broken_earlier[] = "%s: an earlier call failed halfway; start over with a new one";

// Takes the object's lock, letting other threads run while it waits, so
// two threads never drive one coder at once.
void lock(PyThread_type_lock l) {
    if (!PyThread_acquire_lock(l, 0)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(l, 1);
        Py_END_ALLOW_THREADS
    }
}

// Whether an object may be driven; raises ValueError if not.
bool usable(stage s, const char* type_name) {
    if (s == stage::ready) return true;
    PyErr_Format(PyExc_ValueError, s == stage::unset ? not_set_up : broken_earlier, type_name);
    return false;
}

// A coder's state memory of size bytes, kept when it is large enough
// already. False with MemoryError set.
bool take_memory(void** memory, std::size_t* held, std::size_t size) {
    if (*memory != nullptr && *held >= size) return true;
    PyMem_Free(*memory);
    *memory = PyMem_Malloc(size);
    *held = *memory == nullptr ? 0 : size;
    if (*memory == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// A call's output, made in a bytes object. The stable ABI cannot shrink
// one: when the output fills the room taken, that object is the result as
// it stands; otherwise the bytes used are copied into one of their exact
// length. So a decompressor's call takes room of the size its output will
// have, and a compressor's the most its output can be.
struct output {
    PyObject* bytes = nullptr;
    std::uint8_t* at = nullptr;
    Py_ssize_t capacity = 0;
    Py_ssize_t used = 0;

    bool room(Py_ssize_t at_least) {
        if (capacity - used >= at_least) return true;
        Py_ssize_t want = capacity == 0 ? at_least : capacity * 2;
        if (want < used + at_least) want = used + at_least;
        PyObject* grown = new_bytes(want);
        if (grown == nullptr) return false;
        if (used != 0) std::memcpy(bytes_data(grown), at, static_cast<std::size_t>(used));
        Py_XDECREF(bytes);
        bytes = grown;
        at = bytes_data(grown);
        capacity = want;
        return true;
    }
    quib_out_buffer piece(Py_ssize_t limit) {
        Py_ssize_t free = capacity - used;
        if (limit >= 0 && free > limit - used) free = limit - used;
        return {at + used, static_cast<std::size_t>(free), 0};
    }
    PyObject* finish() {
        if (bytes != nullptr && used == capacity) {
            PyObject* whole = bytes;
            bytes = nullptr;
            return whole;
        }
        return PyBytes_FromStringAndSize(used != 0 ? reinterpret_cast<const char*>(at) : nullptr, used);
    }
    ~output() { Py_XDECREF(bytes); }
};

// Something to point at for an empty piece of input.
const std::uint8_t no_bytes[1] = {0};

struct decompressor_object {
    PyObject_HEAD
    PyThread_type_lock lock;
    stage at;
    void* memory;
    std::size_t memory_size;
    quib_decoder* decoder;
    // Input given but not yet taken (when max_length stopped a call).
    std::uint8_t* pending;
    std::size_t pending_size;
    std::size_t pending_capacity;
    bool eof;
    bool corrupt;
    bool needs_input;
    std::uint64_t left;  // output bytes not yet handed out
    PyObject* unused_data;
};

PyDoc_STRVAR(decompressor_doc,
"Decompressor(size)\n--\n\n"
"Decodes a stream fed in pieces into the size bytes it stands for, in\n"
"constant memory, as zlib.decompressobj does: decompress() takes each piece\n"
"(cut anywhere, empty ones too) and returns the output it gives; once all\n"
"size bytes are out, eof is True and every byte given after them, in that\n"
"call or any later one, goes to unused_data (a raw stream does not mark its\n"
"end, so the bytes of a container's stream that its output did not need\n"
"land there too). flush() at the end raises quib.Error if the stream gave\n"
"fewer than size bytes.");

PyObject* decompressor_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<decompressor_object*>(PyType_GenericAlloc(type, 0));
    if (self == nullptr) return nullptr;
    self->lock = PyThread_allocate_lock();
    self->unused_data = new_bytes(0);
    if (self->lock == nullptr || self->unused_data == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    self->at = stage::unset;
    return reinterpret_cast<PyObject*>(self);
}

int decompressor_init(decompressor_object* self, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"size", nullptr};
    PyObject* size_object;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O:Decompressor", const_cast<char**>(names),
                                     &size_object)) {
        return -1;
    }
    std::uint32_t size;
    if (!take_size(size_object, &size)) return -1;
    PyObject* empty = new_bytes(0);
    if (empty == nullptr) return -1;
    lock(self->lock);
    self->at = stage::unset;
    const bool ok = take_memory(&self->memory, &self->memory_size, quib_decoder_size());
    if (ok) {
        self->decoder = quib_decoder_init(self->memory, size);
        self->left = size;
        self->pending_size = 0;
        self->eof = false;
        self->corrupt = false;
        self->needs_input = true;
        PyObject* old = self->unused_data;
        self->unused_data = empty;
        Py_XDECREF(old);
        self->at = stage::ready;
    } else {
        Py_DECREF(empty);
    }
    PyThread_release_lock(self->lock);
    return ok ? 0 : -1;
}

void decompressor_dealloc(decompressor_object* self) {
    PyMem_Free(self->memory);
    PyMem_Free(self->pending);
    if (self->lock != nullptr) PyThread_free_lock(self->lock);
    Py_XDECREF(self->unused_data);
    free_object(reinterpret_cast<PyObject*>(self));
}

// Makes room for size more bytes of pending input. False with MemoryError.
bool reserve_pending(decompressor_object* self, std::size_t size) {
    if (self->pending_size + size > self->pending_capacity) {
        std::size_t capacity = self->pending_capacity == 0 ? 4096 : self->pending_capacity;
        while (capacity < self->pending_size + size) capacity *= 2;
        void* grown = PyMem_Realloc(self->pending, capacity);
        if (grown == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        self->pending = static_cast<std::uint8_t*>(grown);
        self->pending_capacity = capacity;
    }
    return true;
}

bool add_pending(decompressor_object* self, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return true;
    if (!reserve_pending(self, size)) return false;
    std::memcpy(self->pending + self->pending_size, data, size);
    self->pending_size += size;
    return true;
}

// Appends data[0, size) to unused_data. False with an exception set.
bool add_unused(decompressor_object* self, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return true;
    PyObject* rest = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size));
    if (rest == nullptr) return false;
    PyObject* joined = PySequence_Concat(self->unused_data, rest);
    Py_DECREF(rest);
    if (joined == nullptr) return false;
    PyObject* old = self->unused_data;
    self->unused_data = joined;
    Py_DECREF(old);
    return true;
}

// Decodes the pending input, then data[0, size), into at most max_length
// bytes (all, when negative). Called with the lock held. With nothing
// pending the decoder reads data where it lies, and only what a
// max_length leaves is copied, into room taken before decoding. A failure
// before the decoder takes any input leaves the object as it was, data
// not taken; once it has, a failure would lose output: the object is
// broken then.
PyObject* decompressor_run(const module_state* state, decompressor_object* self, const std::uint8_t* data,
                           std::size_t size, Py_ssize_t max_length) {
    quib_in_buffer in = {size != 0 ? data : no_bytes, size, 0};
    const std::size_t pending_before = self->pending_size;
    if (self->pending_size != 0) {
        if (!add_pending(self, data, size)) return nullptr;
        in = {self->pending, self->pending_size, 0};
    } else if (max_length >= 0 && !reserve_pending(self, size)) {
        return nullptr;
    }
    output out;
    quib_status status = quib_need_input;
    bool limited = false;
    // Room for all the call gives, at once, of the size it will have, so
    // that the bytes object taken is the result, with no copy. When the
    // input could make all the output left (the stream's last pieces, or
    // all of it at once), that is the output left; otherwise it is
    // counted from the input. Unless a max_length is less than the input
    // can make: counting could then read far more input than the call
    // takes, again at every call, and the room is max_length, which the
    // output fills but at the stream's end.
    const std::uint64_t can_make = std::uint64_t{QUIB_MAX_EXPANSION} * in.size;
    std::uint64_t most = self->left;
    if (can_make < most && (max_length < 0 || can_make <= static_cast<std::uint64_t>(max_length))) {
        Py_BEGIN_ALLOW_THREADS
        most = quib_decoder_output_size(self->decoder, &in);
        Py_END_ALLOW_THREADS
    }
    if (max_length >= 0 && most > static_cast<std::uint64_t>(max_length)) most = static_cast<std::uint64_t>(max_length);
    if (most > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) most = PY_SSIZE_T_MAX;
    if (!out.room(static_cast<Py_ssize_t>(most))) {
        self->pending_size = pending_before;
        return nullptr;
    }
    for (bool first = true;; first = false) {
        if (max_length >= 0 && out.used >= max_length) {
            limited = true;  // there may be more output, even without input
            break;
        }
        // More room only if the decoder asked for it, which the size taken
        // should never leave it to do.
        if (!first && !out.room(1)) {
            if (out.used != 0 || in.pos != 0) self->at = stage::broken;
            self->pending_size = pending_before;
            return nullptr;
        }
        quib_out_buffer piece = out.piece(max_length);
        Py_BEGIN_ALLOW_THREADS
        status = quib_decoder_run(self->decoder, &in, &piece);
        Py_END_ALLOW_THREADS
        out.used += static_cast<Py_ssize_t>(piece.pos);
        if (status != quib_need_output) break;
    }
    self->left -= static_cast<std::uint64_t>(out.used);
    const std::size_t left = in.size - in.pos;
    if (status == quib_done) {
        self->eof = true;
        self->pending_size = 0;
        if (!add_unused(self, in.src + in.pos, left)) {
            self->at = stage::broken;
            return nullptr;
        }
    } else if (in.src == self->pending) {
        if (left != 0 && in.pos != 0) std::memmove(self->pending, self->pending + in.pos, left);
        self->pending_size = left;
    } else if (!add_pending(self, in.src + in.pos, left)) {
        self->at = stage::broken;  // (room was taken when a max_length could leave input)
        return nullptr;
    }
    if (status == quib_corrupt) {
        self->corrupt = true;
        return raise(state, invalid_data);
    }
    self->needs_input = !self->eof && !limited && status == quib_need_input;
    PyObject* result = out.finish();
    if (result == nullptr) self->at = stage::broken;
    return result;
}

PyDoc_STRVAR(decompressor_decompress_doc,
"decompress($self, /, data, max_length=-1)\n--\n\n"
"Feeds data (any bytes-like object) and returns the output it gives: all of\n"
"it (max_length -1), or at most max_length bytes (any other negative one is\n"
"a ValueError), the rest of the\n"
"input then waiting for the next call (needs_input is False while it does).\n"
"Once eof is True, data goes to unused_data and the result is empty.\n"
"Raises quib.Error at a reference before the start of the output.");

// Methods that raise quib.Error are given the class that defines them,
// whose module holds the exception: Py_TYPE(self) may be a subclass made
// in Python, which has no module of its own.
const module_state* state_of(PyTypeObject* defining_class) {
    return static_cast<const module_state*>(PyType_GetModuleState(defining_class));
}

// A method's arguments, by position or by name, into values[0, count);
// those not given are left as they are. False with TypeError set.
bool take_arguments(const char* method, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, std::size_t nargs, PyObject* keyword_names, PyObject** values) {
    if (nargs > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zu given)", method, count, nargs);
        return false;
    }
    for (std::size_t i = 0; i < nargs; i++) values[i] = args[i];
    const Py_ssize_t keywords = keyword_names == nullptr ? 0 : PyTuple_Size(keyword_names);
    for (Py_ssize_t k = 0; k < keywords; k++) {
        PyObject* name = PyTuple_GetItem(keyword_names, k);
        std::size_t i = 0;
        while (i < count && PyUnicode_CompareWithASCIIString(name, names[i]) != 0) i++;
        if (i == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", method, name);
            return false;
        }
        if (i < nargs) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", method, names[i]);
            return false;
        }
        values[i] = args[nargs + static_cast<std::size_t>(k)];
    }
    for (std::size_t i = 0; i < required; i++) {
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", method, names[i]);
            return false;
        }
    }
    return true;
}

PyObject* decompressor_decompress(decompressor_object* self, PyTypeObject* defining_class, PyObject* const* args,
                                  std::size_t nargs, PyObject* keyword_names) {
    static const char* const names[] = {"data", "max_length"};
    PyObject* values[] = {nullptr, nullptr};
    if (!take_arguments("decompress", names, 2, 1, args, nargs, keyword_names, values)) return nullptr;
    Py_ssize_t max_length = -1;
    if (values[1] != nullptr) {
        if (PyBool_Check(values[1])) {
            PyErr_SetString(PyExc_TypeError, "max_length must be an int");
            return nullptr;
        }
        max_length = PyNumber_AsSsize_t(values[1], PyExc_OverflowError);
        if (max_length == -1 && PyErr_Occurred()) return nullptr;
        if (max_length < -1) {
            PyErr_SetString(PyExc_ValueError, "max_length must not be negative (-1: no limit)");
            return nullptr;
        }
    }
    const module_state* state = state_of(defining_class);
    buffer data;
    if (!data.take(values[0])) return nullptr;
    lock(self->lock);
    PyObject* result = nullptr;
    if (!usable(self->at, "Decompressor")) {
        // refused
    } else if (self->corrupt) {
        raise(state, invalid_data);
    } else if (self->eof && self->pending_size == 0) {
        if (add_unused(self, data.data(), static_cast<std::size_t>(data.size()))) result = new_bytes(0);
    } else {
        result = decompressor_run(state, self, data.data(), static_cast<std::size_t>(data.size()), max_length);
    }
    PyThread_release_lock(self->lock);
    return result;
}

PyDoc_STRVAR(decompressor_flush_doc,
"flush($self, /)\n--\n\n"
"The output still waiting, when the stream is complete; raises quib.Error\n"
"(\"Invalid compressed data!\") when it gave fewer than size bytes.");

PyObject* decompressor_flush(decompressor_object* self, PyTypeObject* defining_class, PyObject* const* args,
                             std::size_t nargs, PyObject* keyword_names) {
    if (!take_arguments("flush", nullptr, 0, 0, args, nargs, keyword_names, nullptr)) return nullptr;
    const module_state* state = state_of(defining_class);
    lock(self->lock);
    PyObject* result = nullptr;
    if (!usable(self->at, "Decompressor")) {
        // refused
    } else if (self->corrupt) {
        raise(state, invalid_data);
    } else if (self->eof && self->pending_size == 0) {
        result = new_bytes(0);
    } else {
        result = decompressor_run(state, self, nullptr, 0, -1);
        if (result != nullptr && !self->eof) {
            Py_CLEAR(result);
            raise(state, invalid_data);
        }
    }
    PyThread_release_lock(self->lock);
    return result;
}

PyObject* decompressor_eof(decompressor_object* self, void*) { return PyBool_FromLong(self->eof); }
PyObject* decompressor_needs_input(decompressor_object* self, void*) {
    return PyBool_FromLong(self->at == stage::ready && self->needs_input);
}
PyObject* decompressor_unused_data(decompressor_object* self, void*) {
    Py_INCREF(self->unused_data);
    return self->unused_data;
}

PyMethodDef decompressor_methods[] = {
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressor_decompress)),
     METH_METHOD | METH_FASTCALL | METH_KEYWORDS, decompressor_decompress_doc},
    {"flush", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressor_flush)),
     METH_METHOD | METH_FASTCALL | METH_KEYWORDS, decompressor_flush_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef decompressor_getset[] = {
    {"eof", reinterpret_cast<getter>(decompressor_eof), nullptr,
     "True once all size bytes have been given out.", nullptr},
    {"needs_input", reinterpret_cast<getter>(decompressor_needs_input), nullptr,
     "False while input given earlier still waits to be decoded (max_length stopped a call).", nullptr},
    {"unused_data", reinterpret_cast<getter>(decompressor_unused_data), nullptr,
     "The bytes given after the output was complete.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

struct compressor_object {
    PyObject_HEAD
    PyThread_type_lock lock;
    stage at;
    void* memory;  // the encoder, then room for a pool when threads > 1
    std::size_t memory_size;
    quib_encoder* encoder;
    bool flushed;
    unsigned threads;
    std::size_t pool_at;  // offset of the pool's memory in memory
    quib_pool* pool;      // while a call runs rounds, else null
    quib_runner runner;
};

// A threaded Compressor runs the rounds of each call on a pool, started
// at the call's first round and ended before the call returns: the rounds
// of a call (one per 512 KiB a thread of input) share their threads, and
// no thread is left running in the interpreter between calls, where a
// fork would copy a pool without its threads.
void compressor_run_jobs(void* context, quib_job job, void* job_context, unsigned count) {
    auto* self = static_cast<compressor_object*>(context);
    if (self->pool == nullptr) {
        // The memory was sized for the pool: init succeeds.
        quib_pool_init(static_cast<char*>(self->memory) + self->pool_at, quib_pool_size(self->threads),
                       self->threads, &self->pool);
    }
    const quib_runner pool = quib_pool_runner(self->pool);
    pool.run(pool.context, job, job_context, count);
}

void compressor_end_pool(compressor_object* self) {
    if (self->pool == nullptr) return;
    Py_BEGIN_ALLOW_THREADS
    quib_pool_end(self->pool);
    Py_END_ALLOW_THREADS
    self->pool = nullptr;
}

PyDoc_STRVAR(compressor_doc,
"Compressor(*, level=9, threads=1)\n--\n\n"
"Encodes input fed in pieces into the stream compress() gives for all of\n"
"it, byte for byte, in constant memory: compress() takes each piece and\n"
"returns the stream it completes, flush() the rest of it at the end.\n"
"level and threads as for quib.compress(); each thread takes about 3.8 MiB.");

PyObject* compressor_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<compressor_object*>(PyType_GenericAlloc(type, 0));
    if (self == nullptr) return nullptr;
    self->lock = PyThread_allocate_lock();
    if (self->lock == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    self->at = stage::unset;
    return reinterpret_cast<PyObject*>(self);
}

int compressor_init(compressor_object* self, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"level", "threads", nullptr};
    PyObject* level_value = nullptr;
    PyObject* threads_value = nullptr;
    unsigned threads;
    int level;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "|$OO:Compressor", const_cast<char**>(names), &level_value,
                                     &threads_value) ||
        !take_level(level_value, &level) || !take_threads(threads_value, &threads)) {
        return -1;
    }
    const bool pooled = quib_thread_count(threads) > 1;
    // The pool's memory, aligned as from malloc, after the encoder's.
    constexpr std::size_t align = alignof(std::max_align_t);
    const std::size_t pool_at = (quib_encoder_size(threads) + align - 1) / align * align;
    const std::size_t size = pooled ? pool_at + quib_pool_size(threads) : quib_encoder_size(threads);
    lock(self->lock);
    self->at = stage::unset;
    const bool ok = take_memory(&self->memory, &self->memory_size, size);
    if (ok) {
        self->threads = threads;
        self->pool_at = pool_at;
        self->pool = nullptr;
        self->runner = quib_runner{compressor_run_jobs, self};
        // The memory was sized for the count: init succeeds.
        quib_encoder_init_level(self->memory, self->memory_size, level, threads,
                                pooled ? &self->runner : nullptr, &self->encoder);
        self->flushed = false;
        self->at = stage::ready;
    }
    PyThread_release_lock(self->lock);
    return ok ? 0 : -1;
}

void compressor_dealloc(compressor_object* self) {
    PyMem_Free(self->memory);
    if (self->lock != nullptr) PyThread_free_lock(self->lock);
    free_object(reinterpret_cast<PyObject*>(self));
}

// Feeds data and returns the stream it completes. Called with the lock
// held; once the encoder has taken input, a failure breaks the object.
PyObject* compressor_feed(compressor_object* self, const std::uint8_t* data, std::size_t size, bool finish) {
    output out;
    quib_in_buffer in = {size != 0 ? data : no_bytes, size, 0};
    quib_status status;
    do {
        // A stream grows by at most 2 bytes per 32 of input.
        if (!out.room(static_cast<Py_ssize_t>(size / 8 + 64))) {
            if (out.used != 0 || in.pos != 0) self->at = stage::broken;
            return nullptr;
        }
        quib_out_buffer piece = out.piece(-1);
        Py_BEGIN_ALLOW_THREADS
        status = quib_encoder_run(self->encoder, &in, &piece, finish ? 1 : 0);
        Py_END_ALLOW_THREADS
        out.used += static_cast<Py_ssize_t>(piece.pos);
    } while (status == quib_need_output);
    if (status == quib_input_too_long) {
        self->at = stage::broken;
        PyErr_SetString(PyExc_OverflowError, "input must be less than 4 GiB in all");
        return nullptr;
    }
    PyObject* result = out.finish();
    if (result == nullptr) self->at = stage::broken;
    return result;
}

PyObject* compressor_run(compressor_object* self, const std::uint8_t* data, std::size_t size, bool finish) {
    PyObject* result = compressor_feed(self, data, size, finish);
    compressor_end_pool(self);
    return result;
}

PyDoc_STRVAR(compressor_compress_doc,
"compress($self, data, /)\n--\n\n"
"Feeds data (any bytes-like object); returns the part of the stream it\n"
"completes, possibly empty: the last few bytes of input wait for what\n"
"follows them.");

PyObject* compressor_compress(compressor_object* self, PyObject* argument) {
    buffer data;
    if (!data.take(argument)) return nullptr;
    lock(self->lock);
    PyObject* result = nullptr;
    if (!usable(self->at, "Compressor")) {
        // refused
    } else if (self->flushed) {
        PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
    } else {
        result = compressor_run(self, data.data(), static_cast<std::size_t>(data.size()), false);
    }
    PyThread_release_lock(self->lock);
    return result;
}

PyDoc_STRVAR(compressor_flush_doc,
"flush($self, /)\n--\n\n"
"Ends the input and returns the rest of the stream. The compressor takes\n"
"nothing after it.");

PyObject* compressor_flush(compressor_object* self, PyObject*) {
    lock(self->lock);
    PyObject* result = nullptr;
    if (!usable(self->at, "Compressor")) {
        // refused
    } else if (self->flushed) {
        PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
    } else {
        result = compressor_run(self, nullptr, 0, true);
        self->flushed = result != nullptr;
    }
    PyThread_release_lock(self->lock);
    return result;
}

PyMethodDef compressor_methods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compressor_compress)), METH_O,
     compressor_compress_doc},
    {"flush", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compressor_flush)), METH_NOARGS,
     compressor_flush_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot decompressor_slots[] = {
    {Py_tp_doc, const_cast<char*>(decompressor_doc)},
    {Py_tp_new, reinterpret_cast<void*>(decompressor_new)},
    {Py_tp_init, reinterpret_cast<void*>(decompressor_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(decompressor_dealloc)},
    {Py_tp_methods, decompressor_methods},
    {Py_tp_getset, decompressor_getset},
    {0, nullptr},
};
PyType_Spec decompressor_spec = {"quib.Decompressor", sizeof(decompressor_object), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                                 decompressor_slots};

PyType_Slot compressor_slots[] = {
    {Py_tp_doc, const_cast<char*>(compressor_doc)},
    {Py_tp_new, reinterpret_cast<void*>(compressor_new)},
    {Py_tp_init, reinterpret_cast<void*>(compressor_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(compressor_dealloc)},
    {Py_tp_methods, compressor_methods},
    {0, nullptr},
};
PyType_Spec compressor_spec = {"quib.Compressor", sizeof(compressor_object), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                               compressor_slots};

// ---- The container decoder, for quib.open's reader ---------------------------

// The library's unpacker: quib's checks in quib's order, over pieces that
// quib.open's reader reads and room it is given (its readinto's buffer,
// filled in place). It raises nothing of its own: run says the status,
// which the reader turns into quib's words with the file's name.
struct unpacker_object {
    PyObject_HEAD
    PyThread_type_lock lock;
    void* memory;             // the unpacker's, from PyMem_Malloc
    quib_unpacker* unpacker;  // in it
    std::uint64_t taken;      // container bytes taken
};

// Container bytes the unpacker still takes: the rest of the header, then
// the rest of the stream it declares. Called with the lock held.
std::uint64_t unpacker_wants(const unpacker_object* self) {
    quib_header header;
    const std::uint64_t end = quib_unpacker_header(self->unpacker, &header)
                                  ? std::uint64_t{QUIB_HEADER_SIZE} + header.compressed_size
                                  : std::uint64_t{QUIB_HEADER_SIZE};
    return end > self->taken ? end - self->taken : 0;
}

// One run, the GIL released. Called with the lock held.
quib_status unpacker_step(unpacker_object* self, quib_in_buffer* in, quib_out_buffer* out, int finish) {
    quib_status status;
    Py_BEGIN_ALLOW_THREADS
    status = quib_unpacker_run(self->unpacker, in, out, finish);
    Py_END_ALLOW_THREADS
    self->taken += in->pos;
    return status;
}

PyDoc_STRVAR(unpacker_doc,
"Unpacker(input_size)\n--\n\n"
"The container decoder behind quib.open's reader: a container of\n"
"input_size bytes (-1: not known), fed in pieces. Internal.");

PyObject* unpacker_new(PyTypeObject* type, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"input_size", nullptr};
    long long input_size = -1;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "L:Unpacker", const_cast<char**>(names), &input_size)) {
        return nullptr;
    }
    auto* self = reinterpret_cast<unpacker_object*>(PyType_GenericAlloc(type, 0));
    if (self == nullptr) return nullptr;
    self->lock = PyThread_allocate_lock();
    void* memory = PyMem_Malloc(quib_unpacker_size());
    if (self->lock == nullptr || memory == nullptr) {
        PyMem_Free(memory);
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    self->memory = memory;
    self->unpacker = quib_unpacker_init(memory, input_size < 0 ? -1 : input_size);
    return reinterpret_cast<PyObject*>(self);
}

void unpacker_dealloc(unpacker_object* self) {
    PyMem_Free(self->memory);
    if (self->lock != nullptr) PyThread_free_lock(self->lock);
    free_object(reinterpret_cast<PyObject*>(self));
}

PyDoc_STRVAR(unpacker_run_doc,
"run($self, data, out, finish, /)\n--\n\n"
"Takes container bytes from data and decodes into out (a writable buffer\n"
"that does not overlap data); finish says data holds the input's end.\n"
"Returns (taken, written, status), status one of NEED_INPUT, NEED_OUTPUT,\n"
"DONE, CORRUPT and TRUNCATED.");

PyObject* unpacker_run(unpacker_object* self, PyObject* args) {
    PyObject* data_object;
    PyObject* out_object;
    int finish = 0;
    if (!PyArg_ParseTuple(args, "OOp:run", &data_object, &out_object, &finish)) return nullptr;
    buffer data;
    if (!data.take(data_object)) return nullptr;
    Py_buffer out;
    if (PyObject_GetBuffer(out_object, &out, PyBUF_WRITABLE) != 0) return nullptr;
    const auto* out_at = static_cast<const std::uint8_t*>(out.buf);
    PyObject* result = nullptr;
    if (out.len != 0 && data.size() != 0 && out_at < data.data() + data.size() && data.data() < out_at + out.len) {
        PyErr_SetString(PyExc_ValueError, "out must not overlap data");
    } else {
        quib_in_buffer in{data.size() != 0 ? data.data() : no_bytes, static_cast<std::size_t>(data.size()), 0};
        quib_out_buffer room{static_cast<std::uint8_t*>(out.buf), static_cast<std::size_t>(out.len), 0};
        lock(self->lock);
        const quib_status status = unpacker_step(self, &in, &room, finish);
        PyThread_release_lock(self->lock);
        result = Py_BuildValue("(nni)", static_cast<Py_ssize_t>(in.pos), static_cast<Py_ssize_t>(room.pos),
                               static_cast<int>(status));
    }
    PyBuffer_Release(&out);
    return result;
}

PyDoc_STRVAR(unpacker_header_doc,
"header($self, /)\n--\n\n"
"(compressed_size, uncompressed_size) once the header is in, else None.");

PyObject* unpacker_header(unpacker_object* self, PyObject*) {
    quib_header header;
    lock(self->lock);
    const int known = quib_unpacker_header(self->unpacker, &header);
    PyThread_release_lock(self->lock);
    if (!known) Py_RETURN_NONE;
    return Py_BuildValue("(kk)", static_cast<unsigned long>(header.compressed_size),
                         static_cast<unsigned long>(header.uncompressed_size));
}

PyDoc_STRVAR(unpacker_wants_doc,
"wants($self, /)\n--\n\n"
"How many more bytes of the container it takes (the rest of the header,\n"
"then of the declared stream): read no further, and the file is left\n"
"just past the container.");

PyObject* unpacker_wants_method(unpacker_object* self, PyObject*) {
    lock(self->lock);
    const std::uint64_t wants = unpacker_wants(self);
    PyThread_release_lock(self->lock);
    return PyLong_FromUnsignedLongLong(wants);
}

PyDoc_STRVAR(unpacker_read_all_doc,
"read_all($self, first, read, size, /)\n--\n\n"
"The next size decoded bytes as one bytes object, from the bytes first and\n"
"then read(n) (a file's read), never reading past the container:\n"
"(data, written, status), data None unless all size bytes came.");

PyObject* unpacker_read_all(unpacker_object* self, PyObject* args) {
    PyObject* first;
    PyObject* read;
    Py_ssize_t size;
    if (!PyArg_ParseTuple(args, "OOn:read_all", &first, &read, &size)) return nullptr;
    if (size < 0) {
        PyErr_SetString(PyExc_ValueError, "size must not be negative");
        return nullptr;
    }
    PyObject* out = new_bytes(size);
    if (out == nullptr) return nullptr;
    quib_out_buffer room{bytes_data(out), static_cast<std::size_t>(size), 0};
    Py_INCREF(first);
    PyObject* piece = first;
    bool ended = false;
    quib_status status = quib_need_input;
    bool failed = false;
    lock(self->lock);
    while (!failed) {
        buffer data;
        if (!data.take(piece)) {
            failed = true;
            break;
        }
        quib_in_buffer in{data.size() != 0 ? data.data() : no_bytes, static_cast<std::size_t>(data.size()), 0};
        status = unpacker_step(self, &in, &room, ended);
        if (status != quib_need_input) break;
        // Only what the container still takes, a piece at a time.
        const std::uint64_t wants = unpacker_wants(self);
        const std::uint64_t n = wants < 256 * 1024 ? wants : 256 * 1024;
        Py_DECREF(piece);
        piece = PyObject_CallFunction(read, "K", static_cast<unsigned long long>(n));
        if (piece == nullptr) {
            failed = true;
            break;
        }
        if (piece == Py_None) {
            Py_DECREF(piece);
            piece = new_bytes(0);
            if (piece == nullptr) failed = true;
        }
        const Py_ssize_t got = failed ? 0 : PyObject_Length(piece);
        if (got < 0) failed = true;
        ended = got == 0;
    }
    PyThread_release_lock(self->lock);
    Py_XDECREF(piece);
    if (failed) {
        Py_DECREF(out);
        return nullptr;
    }
    const bool whole = room.pos == static_cast<std::size_t>(size);
    PyObject* result = Py_BuildValue("(Oni)", whole ? out : Py_None, static_cast<Py_ssize_t>(room.pos),
                                     static_cast<int>(status));
    Py_DECREF(out);
    return result;
}

PyMethodDef unpacker_methods[] = {
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpacker_run)), METH_VARARGS,
     unpacker_run_doc},
    {"header", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpacker_header)), METH_NOARGS,
     unpacker_header_doc},
    {"wants", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpacker_wants_method)), METH_NOARGS,
     unpacker_wants_doc},
    {"read_all", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpacker_read_all)), METH_VARARGS,
     unpacker_read_all_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot unpacker_slots[] = {
    {Py_tp_doc, const_cast<char*>(unpacker_doc)},
    {Py_tp_new, reinterpret_cast<void*>(unpacker_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(unpacker_dealloc)},
    {Py_tp_methods, unpacker_methods},
    {0, nullptr},
};
PyType_Spec unpacker_spec = {"quib._quib.Unpacker", sizeof(unpacker_object), 0, Py_TPFLAGS_DEFAULT, unpacker_slots};

PyMethodDef module_methods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compress)),
     METH_VARARGS | METH_KEYWORDS, compress_doc},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompress)), METH_FASTCALL,
     decompress_doc},
    {"decompress_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompress_into)),
     METH_FASTCALL, decompress_into_doc},
    {"pack", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pack)), METH_VARARGS | METH_KEYWORDS,
     pack_doc},
    {"unpack", unpack, METH_O, unpack_doc},
    {"run_program", run_program, METH_VARARGS, run_program_doc},
    {"pack_inputs", pack_inputs, METH_O, pack_inputs_doc},
    {"read_header", read_header, METH_O, read_header_doc},
    {"check_header", check_header, METH_VARARGS, check_header_doc},
    {"write_header", write_header, METH_VARARGS, write_header_doc},
    {nullptr, nullptr, 0, nullptr},
};

int module_traverse(PyObject* m, visitproc visit, void* arg) {
    const module_state* state = state_of(m);
    Py_VISIT(state->error);
    Py_VISIT(state->truncated);
    Py_VISIT(state->decompressor_type);
    Py_VISIT(state->compressor_type);
    Py_VISIT(state->unpacker_type);
    return 0;
}

int module_clear(PyObject* m) {
    module_state* state = state_of(m);
    Py_CLEAR(state->error);
    Py_CLEAR(state->truncated);
    Py_CLEAR(state->decompressor_type);
    Py_CLEAR(state->compressor_type);
    Py_CLEAR(state->unpacker_type);
    return 0;
}

void module_free(void* m) { module_clear(static_cast<PyObject*>(m)); }

// Makes the module's type that form describes, kept in the state at
// *type and added to the module by its name.
bool add_type(PyObject* m, PyType_Spec* form, PyObject** type) {
    *type = PyType_FromModuleAndSpec(m, form, nullptr);
    return *type != nullptr && PyModule_AddType(m, reinterpret_cast<PyTypeObject*>(*type)) == 0;
}

// The programs' messages as _quib.MESSAGES, by their names in messages.h,
// for a tool that reports as quib and quib-pack do (their usage and help
// are the programs' to print).
bool add_messages(PyObject* m) {
    static constexpr struct {
        const char* name;
        const char* words;
    } table[] = {
        {"cannot_open", message::cannot_open},
        {"cannot_read", message::cannot_read},
        {"cannot_write", message::cannot_write},
        {"cannot_remove", message::cannot_remove},
        {"invalid", message::invalid},
        {"too_large", message::too_large},
        {"exists", message::exists},
        {"same_file", message::same_file},
        {"skipped", message::skipped},
        {"unknown_option", message::unknown_option},
        {"bad_thread_count", message::bad_thread_count},
        {"stdin_needs_output", message::stdin_needs_output},
        {"skipped_temporary", message::skipped_temporary},
    };
    PyObject* messages = PyDict_New();
    if (messages == nullptr) return false;
    for (const auto& entry : table) {
        PyObject* words = PyUnicode_FromString(entry.words);
        const bool added = words != nullptr && PyDict_SetItemString(messages, entry.name, words) == 0;
        Py_XDECREF(words);
        if (!added) {
            Py_DECREF(messages);
            return false;
        }
    }
    const bool added = PyModule_AddObjectRef(m, "MESSAGES", messages) == 0;
    Py_DECREF(messages);
    return added;
}

// Fills a new instance of the module: its own exception and types, then
// the constants.
int module_exec(PyObject* m) {
    module_state* state = state_of(m);
    // filename: None unless quib.open names the file (as on OSError).
    PyObject* error_attributes = Py_BuildValue("{s:O}", "filename", Py_None);
    if (error_attributes == nullptr) return -1;
    state->error = PyErr_NewExceptionWithDoc(
        "quib.Error",
        "Raised for data that is not a valid stream or container, with the words\n"
        "quib uses for it (\"Invalid compressed data!\", \"Can't read file\", ...).\n"
        "filename is the file quib.open was reading or writing, or None.",
        PyExc_ValueError, error_attributes);
    if (state->error == nullptr || PyModule_AddObjectRef(m, "Error", state->error) != 0) {
        Py_XDECREF(error_attributes);
        return -1;
    }
    PyObject* truncated_bases = PyTuple_Pack(2, state->error, PyExc_EOFError);
    state->truncated = truncated_bases == nullptr ? nullptr : PyErr_NewExceptionWithDoc(
        "quib.TruncatedError",
        "A container or header cut short (\"Can't read file\"): a quib.Error, and an\n"
        "EOFError as a cut stream is to the standard library's decompressors.",
        truncated_bases, error_attributes);
    Py_XDECREF(truncated_bases);
    Py_XDECREF(error_attributes);
    if (state->truncated == nullptr || PyModule_AddObjectRef(m, "TruncatedError", state->truncated) != 0) return -1;
    if (!add_type(m, &decompressor_spec, &state->decompressor_type) ||
        !add_type(m, &compressor_spec, &state->compressor_type) ||
        !add_type(m, &unpacker_spec, &state->unpacker_type)) {
        return -1;
    }
    PyObject* max_size_object = PyLong_FromUnsignedLong(QUIB_MAX_SIZE);
    if (max_size_object == nullptr) return -1;
    const int added = PyModule_AddObjectRef(m, "MAX_SIZE", max_size_object);
    Py_DECREF(max_size_object);
    const bool constants =
        added == 0 && PyModule_AddStringConstant(m, "__version__", quib_version_string()) == 0 &&
        PyModule_AddStringConstant(m, "CANNOT_READ", cannot_read) == 0 &&
        PyModule_AddStringConstant(m, "INVALID", invalid_data) == 0 &&
        PyModule_AddStringConstant(m, "TOO_LARGE", too_large) == 0 &&
        PyModule_AddIntConstant(m, "STREAM_MISSING", quib_header_stream_missing) == 0 &&
        PyModule_AddIntConstant(m, "HEADER_INVALID", quib_header_invalid) == 0 &&
        PyModule_AddIntConstant(m, "HEADER_SIZE", QUIB_HEADER_SIZE) == 0 &&
        PyModule_AddIntConstant(m, "MAX_THREADS", QUIB_MAX_THREADS) == 0 &&
        PyModule_AddIntConstant(m, "NEED_INPUT", quib_need_input) == 0 &&
        PyModule_AddIntConstant(m, "NEED_OUTPUT", quib_need_output) == 0 &&
        PyModule_AddIntConstant(m, "DONE", quib_done) == 0 &&
        PyModule_AddIntConstant(m, "CORRUPT", quib_corrupt) == 0 &&
        PyModule_AddIntConstant(m, "TRUNCATED", quib_truncated) == 0;
    return constants && add_messages(m) ? 0 : -1;
}

// The module keeps nothing of its own outside its state, so from CPython
// 3.12 on it says that an interpreter with a GIL of its own may import it.
// The stable ABI of 3.11 has no name for that slot, and 3.11 refuses slots
// it does not know: these are 3.12's numbers, given only to 3.12 and later.
constexpr int slot_multiple_interpreters = 3;
void* const per_interpreter_gil_supported = reinterpret_cast<void*>(2);
constexpr unsigned long first_version_with_the_slot = 0x030C0000;

PyModuleDef_Slot slots_for_3_11[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {slot_multiple_interpreters, per_interpreter_gil_supported},
    {0, nullptr},
};

PyModuleDef module_with(PyModuleDef_Slot* module_slots) {
    return {PyModuleDef_HEAD_INIT,
            "quib._quib",
            "The compiled part of quib: libquib's codec for Python.",
            sizeof(module_state),
            module_methods,
            module_slots,
            module_traverse,
            module_clear,
            module_free};
}
PyModuleDef module_for_3_11 = module_with(slots_for_3_11);
PyModuleDef module = module_with(slots);

}  // namespace

// Multi-phase initialisation: each interpreter (and each fresh load of
// the module) gets a module of its own, with its own state.
PyMODINIT_FUNC PyInit__quib() {
    return PyModuleDef_Init(Py_Version >= first_version_with_the_slot ? &module : &module_for_3_11);
}
