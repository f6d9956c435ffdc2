// SPDX-License-Identifier: MIT
// Unpacks or packs one file at a time, off the page's thread, streaming it
// through the quib module: a .kd file is unpacked into NAME.bin, any other
// packed into NAME.kd, as quib and quib-pack name their outputs. Progress
// goes back as the share of the file read; a failure as quib's words.
import * as quib from "./quib/index.js";

const containerSuffix = ".kd";
const unpackedSuffix = ".bin";

async function work(file, id) {
    const unpacking = file.name.endsWith(containerSuffix);
    let read = 0;
    let shown = 0;
    const counted = new TransformStream({
        transform(chunk, controller) {
            read += chunk.length;
            if (read - shown >= 1 << 20) {
                shown = read;
                postMessage({ id, progress: read / file.size });
            }
            controller.enqueue(chunk);
        },
    });
    const pieces = [];
    const output = file.stream().pipeThrough(counted)
        .pipeThrough(unpacking ? new quib.UnpackStream() : new quib.PackStream());
    for await (const piece of output) pieces.push(piece);
    const name = file.name + (unpacking ? unpackedSuffix : containerSuffix);
    postMessage({ id, name, blob: new Blob(pieces), inputSize: file.size });
}

// quib's words, with the file named where quib names it.
function words(error, file) {
    return error instanceof quib.Error && error.namesFile ? `${error.message}: ${file.name}` : error.message;
}

let queue = Promise.resolve();
onmessage = ({ data: { id, file } }) => {
    queue = queue.then(() => work(file, id).catch((error) => postMessage({ id, error: words(error, file) })));
};
