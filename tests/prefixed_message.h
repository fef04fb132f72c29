// Messages that start with the instance name: "<name>:  <text>" in at most
// 259 characters, the text always whole.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// A name of the given length whose start and end differ from its middle, so
// that a message shows which part of it was kept.
inline std::string DistinctInstanceName(std::size_t length) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += alphabet[i % alphabet.size()];
    return name;
}

// The name whole when name and text fit together; otherwise the message takes
// all 259 characters, with the name's start and end in equal parts around
// "...".
inline ::testing::AssertionResult IsPrefixedMessage(const std::string &message, const std::string &name,
                                                    const std::string &text) {
    constexpr std::size_t kLongest = 259;
    const std::string after_name = ":  " + text;
    if (name.size() + after_name.size() <= kLongest) {
        if (message == name + after_name) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not the whole name and text: \"" << message << "\"";
    }
    if (message.size() != kLongest)
        return ::testing::AssertionFailure() << message.size() << " characters: \"" << message << "\"";
    if (message.compare(kLongest - after_name.size(), std::string::npos, after_name) != 0)
        return ::testing::AssertionFailure() << "the text is not whole: \"" << message << "\"";
    const std::string shortened = message.substr(0, kLongest - after_name.size());
    const std::size_t ellipsis = shortened.find("...");
    if (ellipsis == std::string::npos)
        return ::testing::AssertionFailure() << "no \"...\" in the name: \"" << shortened << "\"";
    const std::string head = shortened.substr(0, ellipsis), tail = shortened.substr(ellipsis + 3);
    if (head.empty() || tail.empty() || head.size() > tail.size() + 1 || tail.size() > head.size() + 1)
        return ::testing::AssertionFailure()
               << "parts of " << head.size() << " and " << tail.size() << " characters";
    if (name.compare(0, head.size(), head) != 0)
        return ::testing::AssertionFailure() << "\"" << head << "\" is not the name's start";
    if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure() << "\"" << tail << "\" is not the name's end";
    return ::testing::AssertionSuccess();
}
