// The digests of a file as coreutils' md5sum and sha1sum print them: the
// second implementation the tests hold the system's own against.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace coreutils {

// What `tool` (md5sum, sha1sum) prints for the file, or for its first
// `bytes` bytes when that is not 0; empty when it could not be run.
inline std::string digest(const char* tool, const std::string& path, std::size_t bytes = 0) {
    const std::string command = bytes == 0 ? std::string(tool) + " < '" + path + "'"
                                           : "head -c " + std::to_string(bytes) + " '" + path + "' | " + tool;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    const std::string text = got ? line : "";
    return text.substr(0, text.find(' '));
}

inline std::string md5sum(const std::string& path, std::size_t bytes = 0) { return digest("md5sum", path, bytes); }
inline std::string sha1sum(const std::string& path, std::size_t bytes = 0) { return digest("sha1sum", path, bytes); }

}  // namespace coreutils
