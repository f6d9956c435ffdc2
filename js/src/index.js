// SPDX-License-Identifier: MIT
// quib for JavaScript: the C++ library compiled to one WebAssembly module
// (quib.wasm), called through its own C interface. The module has no
// memory manager: the Heap below hands out blocks of its memory. A
// whole-buffer call takes its blocks and gives them back before it
// returns, its result copied out; a stream object keeps its coder's
// blocks until it ends (or is collected).

const HEADER_SIZE = 52;
const MAX_SIZE = 0xffffffff;
const MIN_LEVEL = 1;
const MAX_LEVEL = 9;
const PAGE = 65536;

// The library's statuses (quib/lzss.h).
const status = { ok: 0, needInput: 1, needOutput: 2, done: 3, corrupt: 4, truncated: 5, inputTooLong: 6 };
// The header checks (quib_check_header).
const headerCheck = { ok: 0, streamMissing: 1, invalid: 2 };

async function instantiate() {
    const url = new URL("./quib.wasm", import.meta.url);
    if (url.protocol === "file:") {
        const { readFile } = await import("node:fs/promises");
        return (await WebAssembly.instantiate(await readFile(url), {})).instance;
    }
    const response = fetch(url);
    if (typeof WebAssembly.instantiateStreaming === "function") {
        try {
            return (await WebAssembly.instantiateStreaming(response, {})).instance;
        } catch {
            // A server that does not say application/wasm: compiled below.
        }
    }
    return (await WebAssembly.instantiate(await (await response).arrayBuffer(), {})).instance;
}

const wasm = (await instantiate()).exports;
const memory = wasm.memory;
const heapBase = wasm.__heap_base.value;

function cString(pointer) {
    const bytes = new Uint8Array(memory.buffer, pointer);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

// quib's words, as the programs say them.
const words = { cannotRead: cString(wasm.quib_js_words(0)), invalid: cString(wasm.quib_js_words(1)) };

/**
 * A container or stream that quib would refuse, in quib's words. namesFile
 * says whether quib names the file after them ("Can't read file: x.kd");
 * lineFor(name) is the line quib says for a file of that name.
 */
export class QuibError extends Error {
    constructor(message) {
        super(message);
        this.name = "quib.Error";
        this.namesFile = message === words.cannotRead;
    }

    lineFor(fileName) {
        if (!this.namesFile) return this.message;
        return withLayout((layout) => {
            const name = layout.putString(fileName);
            const out = layout.take(u32At(name - 4) + 64);
            wasm.quib_js_named_words(0, name, out);
            return cString(out);
        });
    }
}
export { QuibError as Error };

// The module's memory past its static data, as blocks taken and given
// back: free blocks in address order, the first that fits taken, and a
// block given back joined with its free neighbours. The memory grows when
// nothing fits; WebAssembly memory never shrinks.
class Heap {
    constructor() {
        this.free = [{ at: heapBase, size: memory.buffer.byteLength - heapBase }];
        this.sizes = new Map();  // of the blocks taken
    }

    take(size) {
        size = Math.max(16, (size + 15) & ~15);
        let i = this.free.findIndex((block) => block.size >= size);
        if (i < 0) {
            const last = this.free[this.free.length - 1];
            const end = memory.buffer.byteLength;
            const tail = last && last.at + last.size === end ? last.size : 0;
            const pages = Math.ceil((size - tail) / PAGE);
            if (end + pages * PAGE > 2 ** 32 - PAGE) {
                throw new RangeError("Too large for the WebAssembly memory (4 GiB)");
            }
            memory.grow(pages);
            if (tail) last.size += pages * PAGE;
            else this.free.push({ at: end, size: pages * PAGE });
            i = this.free.length - 1;
        }
        const block = this.free[i];
        const at = block.at;
        block.at += size;
        block.size -= size;
        if (block.size === 0) this.free.splice(i, 1);
        this.sizes.set(at, size);
        return at;
    }

    give(at) {
        const size = this.sizes.get(at);
        this.sizes.delete(at);
        let i = this.free.findIndex((block) => block.at > at);
        if (i < 0) i = this.free.length;
        this.free.splice(i, 0, { at, size });
        const next = this.free[i + 1];
        if (next && at + size === next.at) {
            this.free[i].size += next.size;
            this.free.splice(i + 1, 1);
        }
        const before = this.free[i - 1];
        if (before && before.at + before.size === at) {
            before.size += this.free[i].size;
            this.free.splice(i, 1);
        }
    }
}
const heap = new Heap();

const bytesAt = (at, length) => new Uint8Array(memory.buffer, at, length);
const u32At = (at) => new DataView(memory.buffer).getUint32(at, true);
const setU32 = (at, value) => new DataView(memory.buffer).setUint32(at, value, true);

// The blocks of one call, all given back by end().
class Layout {
    constructor() {
        this.blocks = [];
    }

    take(size) {
        const at = heap.take(size);
        this.blocks.push(at);
        return at;
    }

    put(bytes) {
        const at = this.take(bytes.length);
        bytesAt(at, bytes.length).set(bytes);
        return at;
    }

    // text as UTF-8 with a terminating zero; its byte length in the four
    // bytes before it.
    putString(text) {
        const bytes = new TextEncoder().encode(text);
        const at = this.take(bytes.length + 5) + 4;
        setU32(at - 4, bytes.length);
        bytesAt(at, bytes.length).set(bytes);
        bytesAt(at + bytes.length, 1)[0] = 0;
        return at;
    }

    u64(at) {
        return Number(new DataView(memory.buffer).getBigUint64(at, true));
    }

    copyOut(at, length) {
        return bytesAt(at, length).slice();
    }

    end() {
        for (const at of this.blocks) heap.give(at);
        this.blocks = [];
    }
}

// Runs call(layout) and gives its blocks back, whatever happens.
function withLayout(call) {
    const layout = new Layout();
    try {
        return call(layout);
    } finally {
        layout.end();
    }
}

function checkBytes(value, name) {
    if (!(value instanceof Uint8Array)) throw new TypeError(`${name} must be a Uint8Array`);
    if (value.length > MAX_SIZE) throw new RangeError(`${name} is longer than 4 GiB - 1 bytes`);
}

function checkSize(value, name) {
    if (!Number.isInteger(value) || value < 0 || value > MAX_SIZE) {
        throw new RangeError(`${name} must be a whole number from 0 to 4294967295`);
    }
}

function levelOf(options) {
    if (options === undefined) return 0;
    if (options === null || typeof options !== "object") throw new TypeError("options must be an object");
    const level = options.level;
    if (level === undefined) return 0;
    if (!Number.isInteger(level) || level < MIN_LEVEL || level > MAX_LEVEL) {
        throw new RangeError(`level must be a whole number from ${MIN_LEVEL} to ${MAX_LEVEL}`);
    }
    return level;
}

/**
 * Decodes a bare token stream into exactly `size` bytes. Throws
 * quib.Error ("Invalid compressed data!") when the stream makes fewer.
 */
export function decompress(stream, size) {
    checkBytes(stream, "stream");
    checkSize(size, "size");
    return withLayout((layout) => {
        const src = layout.put(stream);
        const dst = layout.take(size);
        const produced = layout.take(4);
        if (wasm.quib_decode_status(src, dst, stream.length, size, produced) !== status.ok) {
            throw new QuibError(words.invalid);
        }
        return layout.copyOut(dst, size);
    });
}

/** The token stream of `data`: quib-pack's, byte for byte, at `options.level` (1 to 9; 9 by default). */
export function compress(data, options) {
    checkBytes(data, "data");
    const level = levelOf(options);
    return withLayout((layout) => {
        const src = layout.put(data);
        const bound = Number(wasm.quib_encode_bound(data.length));
        const dst = layout.take(bound);
        const workSize = wasm.quib_encode_work_size(data.length, 1);
        const work = layout.take(workSize);
        const length = layout.take(8);
        const result = wasm.quib_encode_level(src, dst, data.length, BigInt(bound), level, 1, 0, work, workSize,
                                              length);
        if (result !== status.ok) throw new Error(cString(wasm.quib_status_text(result)));
        return layout.copyOut(dst, layout.u64(length));
    });
}

/**
 * The two sizes a container's 52-byte header declares. Throws quib.Error
 * ("Can't read file") when fewer than 52 bytes are given.
 */
export function readHeader(container) {
    checkBytes(container, "container");
    if (container.length < HEADER_SIZE) throw new QuibError(words.cannotRead);
    return withLayout((layout) => {
        const header = layout.put(container.subarray(0, HEADER_SIZE));
        const sizes = layout.take(8);
        wasm.quib_js_read_header(header, -1n, sizes);
        return { compressedSize: u32At(sizes), uncompressedSize: u32At(sizes + 4) };
    });
}

/**
 * Decodes a container as quib does, with its checks in its order. Throws
 * quib.Error: "Can't read file" when the header or the stream it declares
 * is cut short, "Invalid compressed data!" when the stream does not
 * decode to the declared size.
 */
export function unpack(container) {
    checkBytes(container, "container");
    if (container.length < HEADER_SIZE) throw new QuibError(words.cannotRead);
    return withLayout((layout) => {
        const src = layout.put(container);
        const sizes = layout.take(8);
        const check = wasm.quib_js_read_header(src, BigInt(container.length - HEADER_SIZE), sizes);
        if (check === headerCheck.streamMissing) throw new QuibError(words.cannotRead);
        if (check === headerCheck.invalid) throw new QuibError(words.invalid);
        const size = u32At(sizes + 4);
        const dst = layout.take(size);
        const produced = layout.take(8);
        const result = wasm.quib_unpack(src, container.length, dst, size, produced);
        if (result === status.truncated) throw new QuibError(words.cannotRead);
        if (result !== status.ok) throw new QuibError(words.invalid);
        return layout.copyOut(dst, size);
    });
}

function headerFromOf(options) {
    const headerFrom = options?.headerFrom;
    if (headerFrom !== undefined) {
        checkBytes(headerFrom, "headerFrom");
        if (headerFrom.length < HEADER_SIZE) throw new QuibError(words.cannotRead);
    }
    return headerFrom;
}

// The 52-byte header for the two sizes, the rest of its bytes from
// headerFrom's (or zero).
function makeHeader(compressedSize, uncompressedSize, headerFrom) {
    return withLayout((layout) => {
        const header = layout.take(HEADER_SIZE);
        const original = headerFrom === undefined ? 0 : layout.put(headerFrom.subarray(0, HEADER_SIZE));
        wasm.quib_js_write_header(header, original, compressedSize, uncompressedSize);
        return layout.copyOut(header, HEADER_SIZE);
    });
}

/**
 * A container of `data`, as quib-pack makes it: a header (the bytes quib
 * does not read taken from `options.headerFrom`, a container, or zero),
 * then the stream at `options.level`.
 */
export function pack(data, options) {
    checkBytes(data, "data");
    const level = levelOf(options);
    const headerFrom = headerFromOf(options);
    const stream = compress(data, level === 0 ? undefined : { level });
    const container = new Uint8Array(HEADER_SIZE + stream.length);
    container.set(makeHeader(stream.length, data.length, headerFrom));
    container.set(stream, HEADER_SIZE);
    return container;
}

// ---- Streams -------------------------------------------------------------

// Bytes a coder takes from its caller's piece, and hands out, at a time.
const PIECE = 1 << 16;

// Stream objects left unfinished give their blocks back when collected.
const leftBlocks = new FinalizationRegistry((blocks) => blocks.forEach((at) => heap.give(at)));

// A coder's lasting blocks: its state, an input and an output piece, and
// the two buffer records (pointer, size, position) the library moves.
class Coder {
    constructor(stateSize) {
        this.blocks = [];
        const take = (size) => {
            const at = heap.take(size);
            this.blocks.push(at);
            return at;
        };
        this.state = take(stateSize);
        this.input = take(PIECE);
        this.output = take(PIECE);
        this.in = take(12);
        this.out = take(12);
        this.token = {};
        leftBlocks.register(this, this.blocks, this.token);
    }

    // Runs step(in, out) over data in pieces, handing out everything it
    // writes, until step says neither more input nor more room: returns
    // that status, and the bytes of data not taken.
    run(data, step, pieces) {
        let offset = 0;
        for (;;) {
            const length = Math.min(PIECE, data.length - offset);
            bytesAt(this.input, length).set(data.subarray(offset, offset + length));
            setU32(this.in, this.input);
            setU32(this.in + 4, length);
            setU32(this.in + 8, 0);
            let result;
            do {
                setU32(this.out, this.output);
                setU32(this.out + 4, PIECE);
                setU32(this.out + 8, 0);
                result = step(length === data.length - offset);
                const written = u32At(this.out + 8);
                if (written > 0) pieces.push(bytesAt(this.output, written).slice());
            } while (result === status.needOutput);
            offset += u32At(this.in + 8);
            if (result !== status.needInput || offset >= data.length) return { result, rest: data.subarray(offset) };
        }
    }

    end() {
        if (this.blocks.length === 0) return;
        leftBlocks.unregister(this.token);
        this.blocks.forEach((at) => heap.give(at));
        this.blocks = [];
    }
}

function joined(pieces) {
    if (pieces.length === 1) return pieces[0];
    const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of pieces) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}

/**
 * A bare token stream decoded in pieces, in constant memory: decompress()
 * returns the bytes each piece decodes to, flush() checks the end.
 */
export class Decompressor {
    constructor(size) {
        checkSize(size, "size");
        this.coder = new Coder(wasm.quib_decoder_size());
        this.decoder = wasm.quib_decoder_init(this.coder.state, size);
        this.eof = false;
        this.unusedData = new Uint8Array(0);
    }

    /** The output of this piece of the stream; after the last byte of output, the rest is unusedData. */
    decompress(data) {
        checkBytes(data, "data");
        if (this.eof) {
            this.unusedData = joined([this.unusedData, data.slice()]);
            return new Uint8Array(0);
        }
        if (this.coder.blocks.length === 0) throw new QuibError(words.invalid);
        const pieces = [];
        const { result, rest } = this.coder.run(data, () => wasm.quib_decoder_run(this.decoder, this.coder.in, this.coder.out), pieces);
        if (result === status.corrupt) {
            this.coder.end();
            throw new QuibError(words.invalid);
        }
        if (result === status.done) {
            this.eof = true;
            this.unusedData = rest.slice();
            this.coder.end();
        }
        return joined(pieces);
    }

    /** Nothing more: throws quib.Error ("Invalid compressed data!") when the stream ended short. */
    flush() {
        if (!this.eof) {
            this.coder.end();
            throw new QuibError(words.invalid);
        }
        return new Uint8Array(0);
    }
}

/**
 * Data encoded in pieces into the stream compress() would make of all of
 * it, in constant memory: compress() returns the stream so far, flush()
 * the rest.
 */
export class Compressor {
    constructor(options) {
        const level = levelOf(options);
        const size = wasm.quib_encoder_size(1);
        this.coder = new Coder(size + 4);
        const encoder = this.coder.state + size;
        const result = wasm.quib_encoder_init_level(this.coder.state, size, level, 1, 0, encoder);
        if (result !== status.ok) throw new Error(cString(wasm.quib_status_text(result)));
        this.encoder = u32At(encoder);
        this.finished = false;
    }

    #run(data, finish) {
        if (this.finished) throw new Error("The compressor was flushed");
        const pieces = [];
        const { result } = this.coder.run(data, (last) => wasm.quib_encoder_run(this.encoder, this.coder.in, this.coder.out, finish && last ? 1 : 0), pieces);
        if (result === status.inputTooLong) {
            this.finished = true;
            this.coder.end();
            throw new RangeError(cString(wasm.quib_status_text(result)));
        }
        return joined(pieces);
    }

    /** The stream made so far of data and everything before it. */
    compress(data) {
        checkBytes(data, "data");
        return this.#run(data, false);
    }

    /** The rest of the stream; the compressor is done after it. */
    flush() {
        const rest = this.#run(new Uint8Array(0), true);
        this.finished = true;
        this.coder.end();
        return rest;
    }
}

/**
 * Container pieces in, the decoded bytes out, as a WHATWG TransformStream:
 * `file.stream().pipeThrough(new quib.UnpackStream())`. Constant memory;
 * the stream errors with quib.Error, in quib's words, on a damaged one.
 */
export class UnpackStream extends TransformStream {
    constructor() {
        let coder = null;
        let unpacker = 0;
        const run = (data, finish, controller) => {
            const pieces = [];
            const { result } = coder.run(data, (last) => wasm.quib_unpacker_run(unpacker, coder.in, coder.out, finish && last ? 1 : 0), pieces);
            for (const piece of pieces) controller.enqueue(piece);
            if (result === status.truncated) throw new QuibError(words.cannotRead);
            if (result === status.corrupt) throw new QuibError(words.invalid);
            return result;
        };
        super({
            start() {
                coder = new Coder(wasm.quib_unpacker_size());
                unpacker = wasm.quib_unpacker_init(coder.state, -1n);
            },
            transform(chunk, controller) {
                try {
                    checkBytes(chunk, "chunk");
                    run(chunk, false, controller);
                } catch (e) {
                    coder.end();
                    throw e;
                }
            },
            flush(controller) {
                try {
                    if (run(new Uint8Array(0), true, controller) !== status.done) throw new QuibError(words.cannotRead);
                } finally {
                    coder.end();
                }
            },
        });
    }
}

/**
 * Data pieces in, a container out, as a WHATWG TransformStream. The
 * header, which comes first, holds the stream's size, so the stream is
 * kept until the input ends: memory for the stream (less than the input,
 * most often far less), constant for the rest.
 */
export class PackStream extends TransformStream {
    constructor(options) {
        const headerFrom = headerFromOf(options);
        let compressor = null;
        const pieces = [];
        let taken = 0;
        super({
            start() {
                compressor = new Compressor(options === undefined ? undefined : { level: options.level });
            },
            transform(chunk) {
                checkBytes(chunk, "chunk");
                taken += chunk.length;
                if (taken > MAX_SIZE) throw new RangeError(`More than 4 GiB - 1 bytes: too large for a container`);
                pieces.push(compressor.compress(chunk));
            },
            flush(controller) {
                pieces.push(compressor.flush());
                const length = pieces.reduce((n, p) => n + p.length, 0);
                controller.enqueue(makeHeader(length, taken, headerFrom));
                for (const piece of pieces) if (piece.length > 0) controller.enqueue(piece);
            },
        });
    }
}

// ---- Names ---------------------------------------------------------------

/**
 * The name the programs give the output of a file called `name`: its
 * container's (`"pack"`, as quib-pack: x gives x.kd) or its decoded
 * bytes' (`"unpack"`, as quib: x.kd gives x.kd.bin).
 */
export function outputName(name, what) {
    if (typeof name !== "string") throw new TypeError("name must be a string");
    if (what !== "pack" && what !== "unpack") throw new TypeError('what must be "pack" or "unpack"');
    return withLayout((layout) => {
        const input = layout.putString(name);
        const out = layout.take(u32At(input - 4) + wasm.quib_js_name_room());
        wasm.quib_js_output_name(input, what === "unpack" ? 1 : 0, out);
        return cString(out);
    });
}

/** Whether a file called `name` is taken for a container, as quib-pack takes it. */
export function isContainerName(name) {
    if (typeof name !== "string") throw new TypeError("name must be a string");
    return withLayout((layout) => wasm.quib_js_is_container_name(layout.putString(name)) !== 0);
}

/** The library's version, as "MAJOR.MINOR.PATCH". */
export const version = cString(wasm.quib_version_string());
