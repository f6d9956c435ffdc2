// SPDX-License-Identifier: MIT
// quib for JavaScript: whole-buffer calls on Uint8Arrays. Every call is
// synchronous; the module is loaded when this one is imported.

/** A container or stream that quib would refuse, in quib's words:
 * "Can't read file" (a container cut short) or "Invalid compressed data!". */
export class QuibError extends Error {
    name: "quib.Error";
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
/** The library's version, "MAJOR.MINOR.PATCH". */
export const version: string;
