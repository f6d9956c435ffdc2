// SPDX-License-Identifier: MIT
// The page: each chosen or dropped file goes to a worker, which unpacks or
// packs it with the quib module; its progress, its result as a download
// named as quib and quib-pack name outputs, or quib's words for a file
// that fails, are shown in the list.
const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
const results = document.getElementById("results");
const rows = new Map();
let next = 0;

const sizeText = (n) =>
    n < 1024 ? `${n} B` : n < 1 << 20 ? `${(n / 1024).toFixed(1)} KiB` : `${(n / (1 << 20)).toFixed(1)} MiB`;

function addRow(file) {
    const id = next++;
    const li = document.createElement("li");
    li.innerHTML = '<span class="name"></span><progress max="1" value="0"></progress><span class="sizes"></span>';
    li.querySelector(".name").textContent = file.name;
    li.querySelector(".sizes").textContent = sizeText(file.size);
    results.append(li);
    rows.set(id, li);
    worker.postMessage({ id, file });
}

worker.onmessage = ({ data }) => {
    const li = rows.get(data.id);
    const bar = li.querySelector("progress");
    if (data.progress !== undefined) {
        bar.value = data.progress;
        return;
    }
    bar.remove();
    if (data.error) {
        const error = document.createElement("span");
        error.className = "error";
        error.textContent = data.error;
        li.append(error);
        li.dataset.state = "failed";
        return;
    }
    const link = document.createElement("a");
    link.className = "download";
    link.href = URL.createObjectURL(data.blob);
    link.download = data.name;
    link.textContent = data.name;
    li.querySelector(".name").after(link);
    li.querySelector(".sizes").textContent = `${sizeText(data.inputSize)} → ${sizeText(data.blob.size)}`;
    li.dataset.state = "done";
};

const input = document.getElementById("files");
input.addEventListener("change", () => {
    for (const file of input.files) addRow(file);
    input.value = "";
});
const drop = document.getElementById("drop");
drop.addEventListener("dragover", (e) => {
    e.preventDefault();
    drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    for (const file of e.dataTransfer.files) addRow(file);
});
