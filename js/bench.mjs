// SPDX-License-Identifier: MIT
// The WebAssembly module's speed on one file, for bench/js_bench.py: the
// median seconds of `runs` calls each of decompress and compress (level
// 9, one thread, as the module always is), as JSON.
//     node js/bench.mjs PACKAGE_DIR FILE RUNS
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [packageDir, file, runs] = process.argv.slice(2);
const quib = await import(pathToFileURL(path.join(packageDir, "index.js")));
const data = new Uint8Array(readFileSync(file));
const median = (call) => {
    const times = [];
    for (let k = 0; k < Number(runs); ++k) {
        const start = performance.now();
        call();
        times.push((performance.now() - start) / 1000);
    }
    return times.sort((a, b) => a - b)[times.length >> 1];
};
const stream = quib.compress(data);
const decompress = median(() => quib.decompress(stream, data.length));
const compress = median(() => quib.compress(data));
console.log(JSON.stringify({ decompress, compress, stream: stream.length }));
