// SPDX-License-Identifier: MIT
// Every input and output of the run is a place (system_io.h); the places
// are sorted twice, by file identity and by name, so that the files
// sharing one stand together: a run of a hundred thousand files costs a
// sort, not a comparison of every pair.
#include "run_order.h"

#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "messages.h"
#include "output_names.h"
#include "pack_run.h"
#include "system_io.h"

namespace {

struct place_entry {
    const file_place* place;
    std::size_t file;
    bool output;
};

int by_identity(const void* a, const void* b) {
    const auto& x = *static_cast<const place_entry*>(a);
    const auto& y = *static_cast<const place_entry*>(b);
    if (x.place->id.device != y.place->id.device) return x.place->id.device < y.place->id.device ? -1 : 1;
    if (x.place->id.file != y.place->id.file) return x.place->id.file < y.place->id.file ? -1 : 1;
    return x.file < y.file ? -1 : x.file > y.file ? 1 : 0;
}

int by_name(const void* a, const void* b) {
    const auto& x = *static_cast<const place_entry*>(a);
    const auto& y = *static_cast<const place_entry*>(b);
    const int names = std::strcmp(x.place->name, y.place->name);
    if (names != 0) return names;
    return x.file < y.file ? -1 : x.file > y.file ? 1 : 0;
}

// Each group of entries that compare equal (the files sorted first within
// it): every file but the first waits; with refuse_outputs, every output
// in a group that holds an input is refused.
void mark_groups(place_entry* entries, std::size_t count, int (*compare)(const void*, const void*),
                 bool refuse_outputs, run_order& order) {
    std::qsort(entries, count, sizeof(place_entry), compare);
    for (std::size_t begin = 0; begin < count;) {
        std::size_t end = begin + 1;
        bool has_input = !entries[begin].output;
        while (end < count) {
            place_entry first_file = entries[end];
            first_file.file = entries[begin].file;  // the same place, told apart only by the file
            if (compare(&first_file, &entries[begin]) != 0) break;
            has_input = has_input || !entries[end].output;
            ++end;
        }
        for (std::size_t k = begin; k < end; ++k) {
            if (entries[k].file != entries[begin].file) order.waits[entries[k].file] = true;
            if (refuse_outputs && has_input && entries[k].output) order.refused[entries[k].file] = message::same_file;
        }
        begin = end;
    }
}

}  // namespace

run_order order_run(const pack_options& o, const input_list& inputs) {
    const std::size_t count = inputs.count;
    run_order order;
    order.waits = static_cast<bool*>(alloc_zeroed(count + 1));
    order.refused = static_cast<const char**>(alloc_zeroed((count + 1) * sizeof(char*)));
    order.outputs = static_cast<char**>(alloc_zeroed((count + 1) * sizeof(char*)));
    const char* suffix = o.mode == pack_mode::pack         ? container_suffix
                         : o.mode == pack_mode::decompress ? decoded_suffix
                                                           : nullptr;
    auto* places = static_cast<file_place*>(alloc_zeroed(2 * count * sizeof(file_place) + 1));
    auto* entries = static_cast<place_entry*>(alloc_zeroed(2 * count * sizeof(place_entry) + 1));
    std::size_t used = 0;
    for (std::size_t k = 0; k < count; ++k) {
        places[used] = place_of_path(inputs.paths[k]);
        entries[used] = {&places[used], k, false};
        ++used;
        if (suffix == nullptr) continue;
        order.outputs[k] = output_path_for(o, inputs.paths[k], suffix, &order.refused[k]);
        if (order.outputs[k] == nullptr) continue;
        make_output_directories(o, order.outputs[k]);
        places[used] = place_of_path(order.outputs[k]);
        entries[used] = {&places[used], k, true};
        ++used;
    }
    // By name: a file not there yet has no identity, only where it will be.
    mark_groups(entries, used, by_name, false, order);
    // By identity: links and hard links; these inputs are there now, so an
    // output among them is refused.
    std::size_t known = 0;
    for (std::size_t k = 0; k < used; ++k) {
        if (entries[k].place->id.known) entries[known++] = entries[k];
    }
    mark_groups(entries, known, by_identity, true, order);
    for (std::size_t k = 0; k < used; ++k) std::free(places[k].name);
    std::free(places);
    std::free(entries);
    return order;
}

void release_run_order(run_order& order, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) std::free(order.outputs[k]);
    std::free(order.outputs);
    std::free(order.waits);
    std::free(order.refused);
    order = {};
}
