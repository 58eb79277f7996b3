// Runs a program to completion and collects what it wrote.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exit_status = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

ProcessResult run_process(const std::string &program, const std::vector<std::string> &args);
