// A fuzzer's input as a command line: its arguments separated by NUL bytes,
// after the program's name; argv() gives them as main() has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::fuzz {

class ArgumentWords {
public:
    ArgumentWords(std::string_view program, const std::uint8_t *data, std::size_t size)
    {
        words_.emplace_back(program);
        std::string word;
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == 0) {
                words_.push_back(word);
                word.clear();
            } else {
                word += static_cast<char>(data[i]);
            }
        }
        if (size > 0)
            words_.push_back(word);
        for (std::string &w : words_)
            argv_.push_back(w.data());
        argv_.push_back(nullptr);
    }
    ArgumentWords(const ArgumentWords &) = delete;
    ArgumentWords &operator=(const ArgumentWords &) = delete;

    int argc() const { return static_cast<int>(words_.size()); }
    char *const *argv() const { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> argv_;
};

} // namespace veskar::fuzz
