// Test helper: names each row of a parameterised suite after the row's name field, so that a
// failing row reads as Suite/Test/row_name.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace kt48::test {

struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

} // namespace kt48::test
