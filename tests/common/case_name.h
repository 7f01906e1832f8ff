// Test helper: names each row of a parameterised suite after the row's name field, so that a
// failing row reads as Suite/Test/row_name.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace kt48::test {

struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

// The same for rows whose names hold characters a test name must not (blanks, signs): each of
// them becomes '_'.
struct SafeCaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    }
};

} // namespace kt48::test
