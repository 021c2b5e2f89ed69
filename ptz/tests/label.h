// The name of a case of a table whose rows carry a `label`.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ptztest {

template <typename Case> std::string Label(const ::testing::TestParamInfo<Case>& row)
{
    return row.param.label;
}

} // namespace ptztest
