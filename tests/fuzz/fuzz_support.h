// What the fuzz targets share: a scratch folder for the readers that take a
// file name, splitting one input into parts, and a package image built
// around texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel::fuzz {

// A folder of this process, made on first use and removed at exit.
const std::string& scratch_dir();
// scratch_dir() + "/" + name.
std::string scratch_path(const std::string& name);
void write_scratch_file(const std::string& name, const std::string& contents);

// The input cut at each zero byte into at most `count` parts; the last part
// keeps the rest, zero bytes included. Missing parts are empty.
std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t count);

// A 32-bit little-endian ELF image as the container writes one: a name
// table at section 1, then one section per (name, bytes) pair in order.
std::string package_image(const std::vector<std::pair<std::string, std::string>>& sections);

// Sends standard output to /dev/null: the readers print their findings there,
// which only slows a campaign down.
void silence_stdout();

}  // namespace qel::fuzz
