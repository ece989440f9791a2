#pragma once
// Turns a table case's description into a GoogleTest parameter name.
#include <cctype>
#include <string>

inline std::string TestName(const char* description) {
    std::string name;
    for (const char* c = description; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

#define CV_TABLE_NAMES [](const auto& info) { return TestName(info.param.name); }
