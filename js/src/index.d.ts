// SPDX-License-Identifier: MIT
// quib for JavaScript: whole-buffer calls on Uint8Arrays, coders that take
// pieces, and WHATWG TransformStreams. Every call is synchronous; the
// module is loaded when this one is imported.

/** A container or stream that quib would refuse, in quib's words:
 * "Can't read file" (a container cut short) or "Invalid compressed data!". */
export class QuibError extends Error {
    name: "quib.Error";
    /** Whether quib names the file after these words ("Can't read file: x.kd"). */
    namesFile: boolean;
    /** The line quib says for a file of this name: "Can't read file: x.kd", or the words alone. */
    lineFor(fileName: string): string;
}
export { QuibError as Error };

export interface Level {
    /** 1 (fastest) to 9 (the smallest stream, the default). */
    level?: number;
}

export interface PackOptions extends Level {
    /** A container whose header bytes quib does not read are kept in the new one. */
    headerFrom?: Uint8Array;
}

export interface Header {
    compressedSize: number;
    uncompressedSize: number;
}

/** Decodes a bare token stream into exactly `size` bytes; quib.Error when it makes fewer. */
export function decompress(stream: Uint8Array, size: number): Uint8Array;
/** The token stream of `data`, quib-pack's byte for byte. */
export function compress(data: Uint8Array, options?: Level): Uint8Array;
/** Decodes a container as quib does. */
export function unpack(container: Uint8Array): Uint8Array;
/** A container of `data`, as quib-pack makes it. */
export function pack(data: Uint8Array, options?: PackOptions): Uint8Array;
/** The two sizes a container's header declares; quib.Error for fewer than 52 bytes. */
export function readHeader(container: Uint8Array): Header;
/** A bare token stream decoded in pieces, in constant memory. */
export class Decompressor {
    constructor(size: number);
    /** The bytes this piece decodes to; input past the stream's end goes to unusedData. */
    decompress(data: Uint8Array): Uint8Array;
    /** Throws quib.Error ("Invalid compressed data!") when the stream ended short. */
    flush(): Uint8Array;
    readonly eof: boolean;
    readonly unusedData: Uint8Array;
}

/** Data encoded in pieces into compress()'s stream, in constant memory. */
export class Compressor {
    constructor(options?: Level);
    /** The stream made so far. */
    compress(data: Uint8Array): Uint8Array;
    /** The rest of the stream; the compressor is done after it. */
    flush(): Uint8Array;
}

/** Container pieces in, the decoded bytes out, in constant memory. */
export class UnpackStream extends TransformStream<Uint8Array, Uint8Array> {
    constructor();
}

/** Data pieces in, a container out (the stream is kept until the input ends: its header comes first). */
export class PackStream extends TransformStream<Uint8Array, Uint8Array> {
    constructor(options?: PackOptions);
}

/** The name the programs give a file's output: "pack" as quib-pack (x.kd), "unpack" as quib (x.kd.bin). */
export function outputName(name: string, what: "pack" | "unpack"): string;
/** Whether a file of this name is taken for a container (its name ends in .kd). */
export function isContainerName(name: string): boolean;

/** The library's version, "MAJOR.MINOR.PATCH". */
export const version: string;
