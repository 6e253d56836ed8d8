// Tables of command lines for the tests of the command-line reader: each
// row's arguments read into a request, under a trace that shows them.
#pragma once

#include "cli/options.h"
#include "table_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The arguments as a trace shows them: ` "a" "b"`.
inline std::string shown_args(const std::vector<const char *> &args)
{
    std::string shown;
    for (const char *a : args)
        shown += std::string(" \"") + a + "\"";
    return shown;
}

// Reads the arguments, after the program's name, as main does.
inline request_status read_args(const std::vector<const char *> &args, run_request &request,
                                request_refusal *refusal = nullptr)
{
    std::vector<const char *> argv = {"bgm-extract"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return read_request(static_cast<int>(args.size() + 1), argv.data(), request, refusal);
}

// Whether a read of this status has filled the request.
inline bool has_request(request_status status)
{
    return status == request_status::ok || status == request_status::list || status == request_status::list_json;
}

// A row's arguments (its member `args`) as its trace shows them.
template <typename Row>
std::string args_of(const Row &row)
{
    return "args" + shown_args(row.args);
}

// Reads each row's arguments, under a trace of them, and checks the
// status the row expects (its member `status`); where the row and the
// read both have a request, check(row, request).
template <typename Rows, typename Check>
void read_each_row(const Rows &rows, Check &&check)
{
    for_each_row(rows, [](const auto &r) { return args_of(r); }, [&](const auto &r) {
        run_request got;
        const request_status status = read_args(r.args, got);
        EXPECT_EQ(static_cast<int>(status), static_cast<int>(r.status));
        if (has_request(status) && has_request(r.status))
            check(r, got);
    });
}
