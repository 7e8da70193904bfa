// Reading a 10,000-row winget listing.
//
//   bench_winget-parse make <file> <rows>   writes a listing as winget prints it
//   bench_winget-parse parse <file> <times> reads it that many times, prints the row count
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/scanner.h"

namespace {

// Text already at or over the width comes back whole, so a long cell would push later columns
// right instead of being cut.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) {
        const int rows = std::stoi(argv[3]);
        std::ofstream out(argv[2], std::ios::binary);
        // Bare carriage returns with no newline leave the spinner frames and the 40 blanks on the
        // same line as the header.
        out << "   - \r   \\ \r" << padded(std::string(), 40) << "\r";
        // Columns start at 0, 46, 83, 100 and 117; the rule's last 10 dashes cover the four
        // separating spaces and "Source", 123 in all.
        out << padded("Name", 45) << ' ' << padded("Id", 36) << ' ' << padded("Version", 16) << ' '
            << padded("Available", 16) << " Source\r\n"
            << std::string(45 + 36 + 16 + 16 + 10, '-') << "\r\n";
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            // Even a ten-digit row number fits each width (the name reaches 39 of 45), so rows
            // stay aligned with the header.
            out << padded("Example Program Number " + n + " (x64)", 45) << ' ' << padded("Vendor" + n + ".Program" + n, 36)
                << ' ' << padded("1." + n + ".0", 16) << ' ' << padded("2." + n + ".1", 16) << " winget\r\n";
        }
        out << rows << " upgrades available.\r\n";
        return 0;
    }
    if (mode == "parse" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string text = s.str();
        std::size_t count = 0;
        // Each pass parses the same in-memory text and overwrites the count; zero passes leave 0,
        // which exits with 1.
        for (int i = std::stoi(argv[3]); i > 0; --i) count = quorlin::parse_winget_upgrade_output(text).size();
        std::cout << count << "\n";
        return count == 0 ? 1 : 0;
    }
    std::cerr << "usage: bench_winget-parse make <file> <rows> | parse <file> <times>\n";
    return 2;
}
