// Helpers the fuzz targets share: a scratch working directory for parsers
// that read their file from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

/// Makes a fresh scratch directory the working directory, once per process;
/// it is removed with its files when the process ends. Returns its path.
const std::string& scratchWorkingDir();

/// Drops libxml2's error messages, which would otherwise cost most of the
/// time of every malformed input.
void silenceXmlErrors();

/// Writes the bytes as the named file of the scratch working directory.
void writeFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace fuzzsupport
