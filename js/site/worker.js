// SPDX-License-Identifier: MIT
// Unpacks or packs one file at a time, off the page's thread, streaming it
// through the quib module: a container is unpacked, any other file packed,
// each output named as quib and quib-pack name theirs (the module has the
// programs' rules for both). Progress goes back as the share of the file
// read; a failure as the line quib says.
import * as quib from "./quib/index.js";

async function work(file, id) {
    const unpacking = quib.isContainerName(file.name);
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
    const name = quib.outputName(file.name, unpacking ? "unpack" : "pack");
    postMessage({ id, name, blob: new Blob(pieces), inputSize: file.size });
}

const line = (error, file) => (error instanceof quib.Error ? error.lineFor(file.name) : error.message);

let queue = Promise.resolve();
onmessage = ({ data: { id, file } }) => {
    queue = queue.then(() => work(file, id).catch((error) => postMessage({ id, error: line(error, file) })));
};
