// SPDX-License-Identifier: MIT
// The stream forms, fed pieces cut anywhere: the same bytes as the
// whole-buffer calls, the same words for damaged input, and constant
// memory through a container of 256 MiB.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";

const quib = await import(pathToFileURL(path.join(process.env.QUIB_JS_PACKAGE, "index.js")));

let seed = 12345;
const random = (n) => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) % n);

function textLike(size) {
    const words = ["quib ", "packs ", "the ", "stream\n", "of ", "a ", "token ", "group "];
    const out = new Uint8Array(size);
    for (let i = 0; i < size; ) {
        if (random(12) === 0) out[i++] = random(256);
        else for (const c of words[random(words.length)]) if (i < size) out[i++] = c.charCodeAt(0);
    }
    return out;
}

// data cut at random places, with empty pieces now and then.
function cuts(data) {
    const pieces = [];
    for (let at = 0; at < data.length; ) {
        const n = random(4) === 0 ? 0 : 1 + random(random(2) ? 40 : 100000);
        pieces.push(data.subarray(at, at + n));
        at += n;
    }
    return pieces;
}

const joined = (pieces) => new Uint8Array(Buffer.concat(pieces));

async function through(pieces, transform) {
    const source = new ReadableStream({
        start(controller) {
            for (const piece of pieces) controller.enqueue(piece);
            controller.close();
        },
    });
    const out = [];
    for await (const piece of source.pipeThrough(transform)) out.push(piece);
    return joined(out);
}

test("Decompressor and Compressor give the whole-buffer bytes, however the pieces fall", () => {
    for (const size of [0, 1, 77, 300000]) {
        const data = textLike(size);
        for (const level of [1, 9]) {
            const stream = quib.compress(data, { level });
            const compressor = new quib.Compressor({ level });
            const made = joined([...cuts(data).map((p) => compressor.compress(p)), compressor.flush()]);
            assert.deepEqual(made, stream, `size ${size}, level ${level}`);

            const decompressor = new quib.Decompressor(size);
            const tail = new Uint8Array([1, 2, 3]);
            const out = joined([...cuts(joined([stream, tail])).map((p) => decompressor.decompress(p)), decompressor.flush()]);
            assert.deepEqual(out, data);
            assert.ok(decompressor.eof);
            // Done once the output is whole: an empty output's flag word is
            // left unread with the rest.
            assert.deepEqual(decompressor.unusedData, size === 0 ? joined([stream, tail]) : tail);
        }
    }
});

test("a stream that ends short, or is corrupt, is invalid", () => {
    const data = textLike(5000);
    const stream = quib.compress(data);
    const short = new quib.Decompressor(data.length);
    short.decompress(stream.subarray(0, stream.length - 3));
    assert.throws(() => short.flush(), { message: "Invalid compressed data!" });
    const corrupt = new quib.Decompressor(100);
    assert.throws(() => corrupt.decompress(new Uint8Array([0xff, 0xff, 0x00, 0x21])), { message: "Invalid compressed data!" });
});

test("UnpackStream and PackStream are unpack and pack, in pieces", async () => {
    for (const size of [0, 5, 123457]) {
        const data = textLike(size);
        const container = quib.pack(data, { level: 5 });
        assert.deepEqual(await through(cuts(container), new quib.UnpackStream()), data);
        assert.deepEqual(await through(cuts(data), new quib.PackStream({ level: 5 })), container);
    }
    const original = quib.pack(textLike(10));
    original[20] = 0x5a;
    const kept = await through([textLike(100)], new quib.PackStream({ headerFrom: original }));
    assert.equal(kept[20], 0x5a);
});

test("UnpackStream fails in quib's words", async () => {
    const container = quib.pack(textLike(20000));
    const corrupt = container.slice();
    corrupt.set([0xff, 0xff, 0x00, 0x21], 52);
    const cases = [
        ["half a header", container.subarray(0, 20), "Can't read file"],
        ["a cut stream", container.subarray(0, container.length - 5), "Can't read file"],
        ["a reference before the start", corrupt, "Invalid compressed data!"],
    ];
    for (const [what, bytes, words] of cases) {
        await assert.rejects(through(cuts(bytes), new quib.UnpackStream()),
                             (e) => e instanceof quib.Error && e.message === words, what);
    }
    await assert.rejects(through(["text"], new quib.UnpackStream()), TypeError);
});

test("256 MiB through UnpackStream in constant memory", async () => {
    // A MiB of text, 256 times over, packed in pieces and unpacked in
    // pieces; every decoded piece is checked against it and dropped.
    const block = textLike(1 << 20);
    const source = () => new ReadableStream({
        pull(controller) {
            if (this.sent === 256) controller.close();
            else controller.enqueue(block);
            this.sent = (this.sent ?? 0) + 1;
        },
    });
    const containerPieces = [];
    for await (const piece of source().pipeThrough(new quib.PackStream({ level: 1 }))) containerPieces.push(piece);
    const container = joined(containerPieces);
    assert.equal(quib.readHeader(container).uncompressedSize, 256 << 20);

    globalThis.gc?.();
    const before = process.memoryUsage().rss;
    let produced = 0;
    let highest = before;
    const decoded = new ReadableStream({
        start(controller) {
            for (let at = 0; at < container.length; at += 1 << 20) controller.enqueue(container.subarray(at, at + (1 << 20)));
            controller.close();
        },
    }).pipeThrough(new quib.UnpackStream());
    for await (const piece of decoded) {
        for (let k = 0; k < piece.length; k += 4093) {
            if (piece[k] !== block[(produced + k) % block.length]) assert.fail(`byte ${produced + k} differs`);
        }
        produced += piece.length;
        highest = Math.max(highest, process.memoryUsage().rss);
    }
    assert.equal(produced, 256 << 20);
    // The output is 256 MiB; what the process took meanwhile is a small
    // part of it.
    assert.ok(highest - before < 96 << 20, `memory grew by ${(highest - before) >> 20} MiB`);
});
