// vantry-tool's commands never write over one of their own inputs: an
// output that is the same file as an input (the same device and inode,
// links followed) is refused before anything is written, as a command line
// that cannot be carried out (exit code TOOL_EXIT_USAGE).
#pragma once

#include "runtime/runtime.h"

#include <string>
#include <vector>

// Empty when `output` is none of `inputs`; else the refusal in words that
// name both as the command line gave them.
inline std::string tool_output_over_input(const std::string& output,
                                          const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs)
        if (sys_same_file(output, input))
            return "the output " + sys_escape(output) + " is the same file as the input " +
                   sys_escape(input) + "; nothing is written";
    return {};
}
