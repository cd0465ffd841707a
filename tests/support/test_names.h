// Names for the cases of parameterised tests: the case as its PrintTo shows
// it, made a test name ("method 4" -> "method_4", "F5555 aa" -> "F5555_aa"),
// so that a listing and a filter say which case it is.
//
//     INSTANTIATE_TEST_SUITE_P(Methods, ProgramSetupTest, ::testing::Values(...),
//                              tarnlink_test::PrintedName());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarnlink_test {

struct PrintedName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        // gtest takes letters, digits and underscores only; one underscore
        // stands for each run of anything else.
        std::string name;
        bool gap = false;
        for (const char c : ::testing::PrintToString(info.param)) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!keep) {
                gap = !name.empty();
                continue;
            }
            if (gap) name += '_';
            gap = false;
            name += c;
        }
        return name.empty() ? std::to_string(info.index) : name;
    }
};

}  // namespace tarnlink_test
