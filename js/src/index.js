// SPDX-License-Identifier: MIT
// quib for JavaScript: the C++ library compiled to one WebAssembly module
// (quib.wasm), called through its own C interface. The module has no
// memory manager: each call here lays out the memory it needs in the
// module's memory, from the end of its static data up, and copies its
// result out before it returns, so that nothing is left behind and no call
// can see another's bytes.

const HEADER_SIZE = 52;
const MAX_SIZE = 0xffffffff;
const MIN_LEVEL = 1;
const MAX_LEVEL = 9;
const PAGE = 65536;

// The library's statuses (quib/lzss.h).
const status = { ok: 0, corrupt: 4, truncated: 5 };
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

/** A container or stream that quib would refuse, in quib's words. */
export class QuibError extends Error {
    constructor(message) {
        super(message);
        this.name = "quib.Error";
    }
}
export { QuibError as Error };

// The memory of one call: blocks taken one after another from heapBase.
class Layout {
    constructor() {
        this.end = heapBase;
    }

    take(size) {
        const at = (this.end + 15) & ~15;
        const end = at + size;
        if (end > 2 ** 32 - PAGE) throw new RangeError("Too large for the WebAssembly memory (4 GiB)");
        const missing = end - memory.buffer.byteLength;
        if (missing > 0) memory.grow(Math.ceil(missing / PAGE));
        this.end = end;
        return at;
    }

    put(bytes) {
        const at = this.take(bytes.length);
        new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
        return at;
    }

    u32(at) {
        return new DataView(memory.buffer).getUint32(at, true);
    }

    u64(at) {
        return Number(new DataView(memory.buffer).getBigUint64(at, true));
    }

    copyOut(at, length) {
        return new Uint8Array(memory.buffer, at, length).slice();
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
    const layout = new Layout();
    const src = layout.put(stream);
    const dst = layout.take(size);
    const produced = layout.take(4);
    if (wasm.quib_decode_status(src, dst, stream.length, size, produced) !== status.ok) {
        throw new QuibError(words.invalid);
    }
    return layout.copyOut(dst, size);
}

/** The token stream of `data`: quib-pack's, byte for byte, at `options.level` (1 to 9; 9 by default). */
export function compress(data, options) {
    checkBytes(data, "data");
    const level = levelOf(options);
    const layout = new Layout();
    const src = layout.put(data);
    const bound = Number(wasm.quib_encode_bound(data.length));
    const dst = layout.take(bound);
    const workSize = wasm.quib_encode_work_size(data.length, 1);
    const work = layout.take(workSize);
    const length = layout.take(8);
    const result = wasm.quib_encode_level(src, dst, data.length, BigInt(bound), level, 1, 0, work, workSize, length);
    if (result !== status.ok) throw new Error(cString(wasm.quib_status_text(result)));
    return layout.copyOut(dst, layout.u64(length));
}

/**
 * The two sizes a container's 52-byte header declares. Throws quib.Error
 * ("Can't read file") when fewer than 52 bytes are given.
 */
export function readHeader(container) {
    checkBytes(container, "container");
    if (container.length < HEADER_SIZE) throw new QuibError(words.cannotRead);
    const layout = new Layout();
    const header = layout.put(container.subarray(0, HEADER_SIZE));
    const sizes = layout.take(8);
    wasm.quib_js_read_header(header, -1n, sizes);
    return { compressedSize: layout.u32(sizes), uncompressedSize: layout.u32(sizes + 4) };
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
    const layout = new Layout();
    const src = layout.put(container);
    const sizes = layout.take(8);
    const check = wasm.quib_js_read_header(src, BigInt(container.length - HEADER_SIZE), sizes);
    if (check === headerCheck.streamMissing) throw new QuibError(words.cannotRead);
    if (check === headerCheck.invalid) throw new QuibError(words.invalid);
    const size = layout.u32(sizes + 4);
    const dst = layout.take(size);
    const produced = layout.take(8);
    const result = wasm.quib_unpack(src, container.length, dst, size, produced);
    if (result === status.truncated) throw new QuibError(words.cannotRead);
    if (result !== status.ok) throw new QuibError(words.invalid);
    return layout.copyOut(dst, size);
}

/**
 * A container of `data`, as quib-pack makes it: a header (the bytes quib
 * does not read taken from `options.headerFrom`, a container, or zero),
 * then the stream at `options.level`.
 */
export function pack(data, options) {
    checkBytes(data, "data");
    const level = levelOf(options);
    const headerFrom = options?.headerFrom;
    if (headerFrom !== undefined) {
        checkBytes(headerFrom, "headerFrom");
        if (headerFrom.length < HEADER_SIZE) throw new QuibError(words.cannotRead);
    }
    const stream = compress(data, level === 0 ? undefined : { level });
    const layout = new Layout();
    const header = layout.take(HEADER_SIZE);
    const original = headerFrom === undefined ? 0 : layout.put(headerFrom.subarray(0, HEADER_SIZE));
    wasm.quib_js_write_header(header, original, stream.length, data.length);
    const container = new Uint8Array(HEADER_SIZE + stream.length);
    container.set(new Uint8Array(memory.buffer, header, HEADER_SIZE));
    container.set(stream, HEADER_SIZE);
    return container;
}

/** The library's version, as "MAJOR.MINOR.PATCH". */
export const version = cString(wasm.quib_version_string());
