// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <cstdlib>

output_check check_output(output_file* out, const char* path, bool replace, const file_identity& input,
                          const file_identity& other_input) {
    out->path = path;
    out->replace = replace;
    const path_kind kind = output_path_kind(path, &out->target);
    const file_identity there = identity_of_path(path);
    // Tested before the kind of path is considered, so that even replace cannot let an output
    // overwrite its own input.
    if (same_identity(there, input) || same_identity(there, other_input)) return output_check::same_as_input;
    switch (kind) {
        case path_kind::absent:
            return output_check::ok;
        case path_kind::regular:
            // Only a first look: a file may still appear before the output is finished, so the
            // rename is given replace again and can report exists itself.
            return replace ? output_check::ok : output_check::exists;
        case path_kind::other:
            out->direct = true;
            return output_check::ok;
        case path_kind::unusable:
            break;
    }
    return output_check::cannot_open;
}

output_check check_stdout(output_file* out, const file_identity& input) {
    out->path = "-";
    out->direct = true;
    out->file = binary_stdout();
    if (same_identity(identity_of_stream(out->file), input)) return output_check::same_as_input;
    const std::int64_t size = regular_file_size(out->file);
    if (size >= 0) {
        // A failure cuts the file back to here, never below.
        const std::int64_t here = stream_position(out->file);
        out->start = here >= 0 ? here : size;
        out->seekable = here >= 0 && !stream_appends(out->file);
        // Appended bytes land at the end wherever the stream stands. With 100 bytes there and a
        // position of 0, start becomes 100; cutting back to 0 would lose what the file held
        // before.
        if (stream_appends(out->file)) out->start = size;
    }
    return output_check::ok;
}

bool open_output(output_file* out) {
    if (out->file != nullptr) return true;  // standard output
    if (out->direct) {
        out->file = open_file(out->path, "wb");
        out->seekable = out->file != nullptr && regular_file_size(out->file) >= 0;
        return out->file != nullptr;
    }
    // A file it replaces keeps its permissions; a new one takes its input's.
    const bool replacing = out->replace && regular_path_size(out->target) >= 0;
    // From here on a non-null temp_path tells finish_output_file and abandon_output that there is
    // a file to rename or remove.
    out->file = create_temporary(out->target, replacing ? out->target : nullptr, &out->temp_path);
    out->seekable = true;
    if (out->file != nullptr && !replacing) give_permissions(out->file, out->input);
    return out->file != nullptr;
}

namespace {

// Both callers close the file first, as Windows generally refuses to remove an open one.
void drop_temporary(output_file* out) {
    remove_path(out->temp_path);
    forget_temporary(out->temp_path);
    std::free(out->temp_path);
    out->temp_path = nullptr;
}

}  // namespace

output_check finish_output_file(output_file* out) {
    bool flushed = std::fflush(out->file) == 0;
    // Set after the flush, since a later write would change the time again, and before the sync,
    // so that a durable output's time is included.
    if (flushed && out->temp_path != nullptr) give_modification_time(out->file, out->input);
    flushed = flushed && (!out->durable || sync_file(out->file));
    if (!flushed) {
        abandon_output(out);
        return output_check::cannot_open;
    }
    // What is flushed has reached the system; a close that fails after it
    // (a network disk) is a failure too.
    const bool closed = std::fclose(out->file) == 0;
    out->file = nullptr;
    if (out->temp_path == nullptr) return closed ? output_check::ok : output_check::cannot_open;
    bool exists = false;
    // After a failed close the rename is not tried, exists stays false, and the result is
    // cannot_open.
    if (!closed || !rename_into_place(out->temp_path, out->target, out->replace, &exists)) {
        drop_temporary(out);
        return exists ? output_check::exists : output_check::cannot_open;
    }
    forget_temporary(out->temp_path);
    std::free(out->temp_path);
    out->temp_path = nullptr;
    // The file's bytes are on the disk; its new name is once the directory is.
    if (out->durable && !sync_directory_of(out->target)) return output_check::cannot_open;
    return output_check::ok;
}

void abandon_output(output_file* out) {
    // True before the output is opened and after finish_output_file, whether that succeeded or
    // failed.
    if (out->file == nullptr) return;
    if (out->temp_path != nullptr) {
        std::fclose(out->file);
        drop_temporary(out);
    } else {
        discard_output(out->file, out->start);
    }
    out->file = nullptr;
}
