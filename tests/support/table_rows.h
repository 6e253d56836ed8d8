// The one loop of a table test: each row of a table of cases checked in
// turn under a SCOPED_TRACE of its label, so that a failure names the row
// it came from, and every row is checked whatever the rows before it did.
#pragma once

#include <gtest/gtest.h>

#include <utility>

// Runs check(row) for each row of rows, under SCOPED_TRACE(label(row)).
template <typename Rows, typename Label, typename Check>
void for_each_row(const Rows &rows, Label &&label, Check &&check)
{
    for (const auto &row : rows) {
        SCOPED_TRACE(label(row));
        check(row);
    }
}

// The same for rows that say what they are in a member `what`.
template <typename Rows, typename Check>
void for_each_row(const Rows &rows, Check &&check)
{
    for_each_row(rows, [](const auto &row) { return row.what; }, std::forward<Check>(check));
}
