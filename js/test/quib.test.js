// SPDX-License-Identifier: MIT
// The package as a caller sees it: round trips at every level, the same
// bytes as quib-pack, quib's words for every damaged container, and a
// clear error for every misuse. QUIB_JS_PACKAGE is the staged package,
// QUIB_EXAMPLES the shipped example; QUIB_PACK, when set, a quib-pack to
// compare with on larger inputs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const quib = await import(pathToFileURL(path.join(process.env.QUIB_JS_PACKAGE, "index.js")));
const examples = process.env.QUIB_EXAMPLES;

// Data with matches near and far, at any size: words from a small
// vocabulary, with now and then a random byte.
function textLike(size, seed) {
    const words = ["the ", "stream ", "token ", "of ", "quib ", "packs ", "a ", "file\n", "group ", "flag "];
    let state = seed >>> 0;
    const next = () => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0);
    const out = new Uint8Array(size);
    for (let i = 0; i < size; ) {
        if (next() % 16 === 0) {
            out[i++] = next() & 0xff;
            continue;
        }
        for (const c of words[next() % words.length]) if (i < size) out[i++] = c.charCodeAt(0);
    }
    return out;
}

test("the shipped example is what quib-pack made, and unpacks to its text", () => {
    const text = new Uint8Array(readFileSync(path.join(examples, "sample.txt")));
    const container = new Uint8Array(readFileSync(path.join(examples, "sample.kd")));
    assert.deepEqual(quib.pack(text), container);
    assert.deepEqual(quib.unpack(container), text);
    assert.deepEqual(quib.readHeader(container), { compressedSize: container.length - 52, uncompressedSize: text.length });
});

test("every level round-trips, small, odd and empty inputs too", () => {
    for (const size of [0, 1, 2, 3, 31, 32, 33, 1000, 70001]) {
        const data = textLike(size, size);
        for (let level = 1; level <= 9; ++level) {
            const stream = quib.compress(data, { level });
            assert.deepEqual(quib.decompress(stream, size), data, `size ${size}, level ${level}`);
            assert.deepEqual(quib.unpack(quib.pack(data, { level })), data);
        }
        assert.deepEqual(quib.compress(data), quib.compress(data, { level: 9 }));
    }
});

test("the header's other bytes come from headerFrom", () => {
    const original = quib.pack(textLike(100, 1));
    original[0] = 0xab;
    original[51] = 0xcd;
    const container = quib.pack(textLike(500, 2), { headerFrom: original });
    assert.equal(container[0], 0xab);
    assert.equal(container[51], 0xcd);
    assert.deepEqual(quib.readHeader(container).uncompressedSize, 500);
});

test("damaged containers are told in quib's words", () => {
    const data = textLike(5000, 3);
    const container = quib.pack(data);
    const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset);
    // The sizes at bytes 2-5 and 6-9, big-endian.
    const withSizes = (compressed, uncompressed) => {
        const c = container.slice();
        view(c).setUint32(2, compressed);
        view(c).setUint32(6, uncompressed);
        return c;
    };
    const { compressedSize } = quib.readHeader(container);
    // A reference from before the output's start: the first group all
    // references, from 2 units back.
    const corrupt = container.slice();
    corrupt.set([0xff, 0xff, 0x00, 0x21], 52);
    const cases = [
        ["nothing", new Uint8Array(0), "Can't read file"],
        ["half a header", container.subarray(0, 30), "Can't read file"],
        ["a header alone", container.subarray(0, 52), "Can't read file"],
        ["a cut stream", container.subarray(0, container.length - 1), "Can't read file"],
        ["a stream of 0 bytes declared", withSizes(0, 0), "Can't read file"],
        ["more output declared than the stream makes", withSizes(compressedSize, data.length + 1), "Invalid compressed data!"],
        ["more output declared than any stream could make", withSizes(compressedSize, 16 * compressedSize + 1), "Invalid compressed data!"],
        ["a reference before the start", corrupt, "Invalid compressed data!"],
    ];
    for (const [what, bytes, words] of cases) {
        assert.throws(() => quib.unpack(bytes), (e) => e instanceof quib.Error && e.message === words, what);
    }
    assert.throws(() => quib.readHeader(container.subarray(0, 51)), { message: "Can't read file" });
    assert.throws(() => quib.decompress(quib.compress(data), data.length + 1), { message: "Invalid compressed data!" });
});

test("names and lines are the programs'", () => {
    assert.equal(quib.outputName("level 1", "pack"), "level 1.kd");
    assert.equal(quib.outputName("サンプル.kd", "unpack"), "サンプル.kd.bin");
    assert.equal(quib.isContainerName("a.kd"), true);
    assert.equal(quib.isContainerName("a.kd.bin"), false);
    const cut = (() => { try { quib.unpack(new Uint8Array(10)); } catch (e) { return e; } })();
    assert.equal(cut.lineFor("δείγμα.kd"), "Can't read file: δείγμα.kd");
    const corrupt = (() => { try { quib.decompress(new Uint8Array(0), 1); } catch (e) { return e; } })();
    assert.equal(corrupt.lineFor("x.kd"), "Invalid compressed data!");
    assert.throws(() => quib.outputName("x", "both"), TypeError);
});

test("misuse is refused with a clear error", () => {
    const data = textLike(100, 4);
    assert.throws(() => quib.compress("text"), TypeError);
    assert.throws(() => quib.compress([1, 2, 3]), TypeError);
    assert.throws(() => quib.unpack(data.buffer), TypeError);
    assert.throws(() => quib.decompress(data, -1), RangeError);
    assert.throws(() => quib.decompress(data, 1.5), RangeError);
    assert.throws(() => quib.decompress(data, 2 ** 32), RangeError);
    for (const level of [0, 10, 2.5, "9", null]) {
        assert.throws(() => quib.compress(data, { level }), RangeError, `level ${level}`);
    }
    assert.throws(() => quib.compress(data, 9), TypeError);
    assert.throws(() => quib.pack(data, { headerFrom: "x" }), TypeError);
    assert.throws(() => quib.pack(data, { headerFrom: new Uint8Array(51) }), { message: "Can't read file" });
});

test("a call's memory is its own: results stay whole after other calls", () => {
    const a = textLike(200000, 5);
    const b = textLike(3000, 6);
    const packedA = quib.pack(a);
    const packedB = quib.pack(b);
    assert.deepEqual(quib.unpack(packedB), b);
    assert.deepEqual(quib.unpack(packedA), a);
    assert.deepEqual(quib.pack(a), packedA);
});

test("the same containers as quib-pack, at each level", { skip: !process.env.QUIB_PACK }, () => {
    const scratch = mkdtempSync(path.join(tmpdir(), "quib-js-"));
    try {
        const data = textLike(3 << 20, 7);
        const input = path.join(scratch, "data");
        writeFileSync(input, data);
        for (const level of [1, 5, 9]) {
            const output = path.join(scratch, `data.${level}.kd`);
            execFileSync(process.env.QUIB_PACK, [`-${level}`, "-q", input, output]);
            assert.deepEqual(quib.pack(data, { level }), new Uint8Array(readFileSync(output)), `level ${level}`);
        }
    } finally {
        rmSync(scratch, { recursive: true, force: true });
    }
});
