// SPDX-License-Identifier: MIT
// quib and quib-pack in the module's process: python -m quib, the quib and
// quib-pack commands and quib.quib_pack call the programs' own code
// (programs.h), so that no rule of theirs is written again in Python. The
// GIL is released while a program runs: it touches nothing of Python's.
#include "_programs.h"

#include <cstdlib>
#include <cstring>

#include "cli_common.h"
#include "programs.h"

namespace {

// An argument as the programs take it: bytes as they are, a str as the
// system's name for it (os.fsencode; WTF-8 on Windows, as the programs
// hold the wide command line).
PyObject* narrow_argument(PyObject* item) {
    // Each branch ends with a reference the caller owns, or with null and a Python exception set.
    PyObject* bytes = nullptr;
    if (PyBytes_Check(item)) {
        // A bytes argument comes back as the same object, so it needs a reference of its own to
        // match the new object that encoding a str makes.
        Py_INCREF(item);
        bytes = item;
    } else if (PyUnicode_Check(item)) {
#ifdef _WIN32
        bytes = PyUnicode_AsEncodedString(item, "utf-8", "surrogatepass");
#else
        bytes = PyUnicode_EncodeFSDefault(item);
#endif
    } else {
        PyErr_SetString(PyExc_TypeError, "arguments must be str or bytes");
        return nullptr;
    }
    // The programs read argv as C strings, so a null byte would silently cut an argument short:
    // b"a\0b" has size 3 but strlen 1, and is refused. A failed encoding skips this test and
    // returns null with its own exception.
    if (bytes != nullptr && std::strlen(PyBytes_AsString(bytes)) != static_cast<std::size_t>(PyBytes_Size(bytes))) {
        Py_DECREF(bytes);
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return nullptr;
    }
    return bytes;
}

}  // namespace

const char run_program_doc[] =
    "run_program(program, arguments, capture=False)\n--\n\n"
    "Runs quib or quib-pack (program) in this process on arguments (str or\n"
    "bytes, argv[1:]) and returns its exit status; with capture, returns\n"
    "(status, messages): the lines it would have written to stderr, as\n"
    "bytes. Its other output goes to the process's standard streams.";

namespace {

// A command line for a program: argv[0] the program's name, then the
// arguments' bytes, held until release.
struct command_line {
    // held[k] owns the bytes object whose characters argv[k] points into. held[0] stays null,
    // because argv[0] is the caller's string.
    PyObject** held = nullptr;
    char** argv = nullptr;
    int argc = 0;
};

// Also works on a command line that was only partly filled: the arrays come zeroed from calloc, so
// entries never reached are null. It drops Python references, so the GIL must be held.
void release(command_line& c) {
    for (int k = 1; c.held != nullptr && k < c.argc; ++k) Py_XDECREF(c.held[k]);
    std::free(c.held);
    std::free(c.argv);
}

// False means a Python exception is set. c may then hold some arguments already, so the caller
// must call release whatever the result.
bool take_command_line(const char* program, PyObject* arguments, command_line& c) {
    const Py_ssize_t count = PySequence_Size(arguments);
    if (count < 0) return false;
    // The limit also keeps count + 1 well within an int.
    if (count > 0x10000) {
        PyErr_SetString(PyExc_ValueError, "too many arguments");
        return false;
    }
    c.argc = static_cast<int>(count) + 1;
    c.held = static_cast<PyObject**>(std::calloc(static_cast<std::size_t>(c.argc), sizeof(PyObject*)));
    // One entry more than argc, left null, since a C program may expect argv[argc] to be null.
    c.argv = static_cast<char**>(std::calloc(static_cast<std::size_t>(c.argc) + 1, sizeof(char*)));
    if (c.held == nullptr || c.argv == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    c.argv[0] = const_cast<char*>(program);
    for (int k = 1; k < c.argc; ++k) {
        PyObject* item = PySequence_GetItem(arguments, k - 1);
        c.held[k] = item != nullptr ? narrow_argument(item) : nullptr;
        Py_XDECREF(item);
        if (c.held[k] == nullptr) return false;
        c.argv[k] = PyBytes_AsString(c.held[k]);
    }
    return true;
}

// A null pointer given to y# would become None, so no text is passed as "" to give empty bytes.
PyObject* captured(int status, const message_capture& messages) {
    return Py_BuildValue("(iy#)", status, messages.text != nullptr ? messages.text : "",
                         static_cast<Py_ssize_t>(messages.length));
}

}  // namespace

PyObject* run_program(PyObject*, PyObject* args) {
    const char* program = nullptr;
    PyObject* arguments = nullptr;
    int capture = 0;
    if (!PyArg_ParseTuple(args, "sO|p:run_program", &program, &arguments, &capture)) return nullptr;
    int (*entry)(int, char**) = std::strcmp(program, "quib") == 0        ? quib_main
                                : std::strcmp(program, "quib-pack") == 0 ? quib_pack_main
                                                                         : nullptr;
    if (entry == nullptr) {
        PyErr_SetString(PyExc_ValueError, "program must be 'quib' or 'quib-pack'");
        return nullptr;
    }
    command_line c;
    PyObject* result = nullptr;
    if (take_command_line(program, arguments, c)) {
        message_capture messages;
        int status = 0;
        // The argument list is complete before the GIL goes, and c.held keeps its strings alive
        // while the program reads them.
        Py_BEGIN_ALLOW_THREADS
        if (capture) capture_messages(&messages);
        status = entry(c.argc, c.argv);
        // Capturing ends before messages, a local of this block, is read and goes out of scope.
        if (capture) capture_messages(nullptr);
        Py_END_ALLOW_THREADS
        result = capture ? captured(status, messages) : PyLong_FromLong(status);
        std::free(messages.text);
    }
    release(c);
    return result;
}

const char pack_inputs_doc[] =
    "pack_inputs(arguments)\n--\n\n"
    "The inputs quib-pack takes from arguments (its command line, argv[1:]),\n"
    "its -r walk included, in its order, without doing anything with them:\n"
    "(paths as bytes, messages as bytes, status), the messages what the walk\n"
    "says (its notes, a directory it cannot read) and the status 1 when it\n"
    "failed somewhere or quib-pack refuses the arguments.";

// Collects the paths through a callback that appends each one to a Python list. The GIL is
// therefore kept throughout, unlike in run_program.
PyObject* pack_inputs(PyObject*, PyObject* arguments) {
    command_line c;
    PyObject* paths = nullptr;
    PyObject* result = nullptr;
    if (take_command_line("quib-pack", arguments, c) && (paths = PyList_New(0)) != nullptr) {
        struct taking {
            PyObject* paths;
            bool failed;
        } t{paths, false};
        const auto take = [](void* context, const char* path) {
            auto& into = *static_cast<taking*>(context);
            // The callback returns nothing, so it cannot stop the walk. After a first failure it
            // ignores later paths, leaving that exception in place.
            if (into.failed) return;
            PyObject* name = PyBytes_FromString(path);
            into.failed = name == nullptr || PyList_Append(into.paths, name) != 0;
            // The list took its own reference, so this one is dropped whether or not the append
            // worked.
            Py_XDECREF(name);
        };
        message_capture messages;
        capture_messages(&messages);
        const int status = quib_pack_inputs(c.argc, c.argv, take, &t);
        capture_messages(nullptr);
        // After a failed append, result stays null and the callback's exception reaches the
        // caller.
        if (!t.failed) {
            result = Py_BuildValue("(Oy#i)", paths, messages.text != nullptr ? messages.text : "",
                                   static_cast<Py_ssize_t>(messages.length), status);
        }
        std::free(messages.text);
    }
    // The result tuple holds its own reference to the list, so this one is dropped on success as
    // well.
    Py_XDECREF(paths);
    release(c);
    return result;
}
