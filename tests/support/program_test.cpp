#include "program_test.h"

run_result program_test::run(const std::vector<std::string>& args,
                             std::uint64_t address_space_limit) {
    run_result r = run_program(program_variable_, args, dir_, address_space_limit);
    if (running_under_emulator()) {
        std::string err;
        for (std::size_t k = 0; k < r.err.size(); ++k) {
            const bool cr_before_lf = r.err[k] == '\r' && k + 1 < r.err.size() && r.err[k + 1] == '\n';
            if (!cr_before_lf) err += r.err[k];
        }
        r.err = err;
    }
    return r;
}

void program_test::expect_failure(const run_result& r, const std::string& message) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
}

void program_test::expect_success(const run_result& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}
