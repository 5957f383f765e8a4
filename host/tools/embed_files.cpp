// Build-time tool: compresses every file of the built UI folder and writes a C++ source holding
// them as the table declared in carried_files_table.hpp. Brotli by default; zlib with --zlib,
// for the Windows build, whose cross compiler has no brotli library to decode with.
//
//   kavori_embed_files [--zlib] <ui folder> <output .cpp> [file carried at the root...]
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kavori/common/media_types.hpp"

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string path;  // relative, "/"-separated
  std::string bytes;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + file.string());
  return ss.str();
}

std::string compress_zlib(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(size);
  return out;
}

std::string compress_brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal split into lines; every byte outside plain printable ASCII is written as
// a three-digit octal escape so that no following digit is ever absorbed into it.
void write_literal(std::ostream& out, const std::string& bytes) {
  std::size_t column = 0;
  out << "\"";
  for (unsigned char c : bytes) {
    if (column >= 400) {
      out << "\"\n\"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      ++column;
    } else {
      const char digits[] = {'\\', static_cast<char>('0' + ((c >> 6) & 7)),
                             static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.write(digits, 4);
      column += 4;
    }
  }
  out << "\"";
}

std::string escape_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool zlib = argc > 1 && std::string_view(argv[1]) == "--zlib";
  if (zlib) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::cerr << "usage: kavori_embed_files [--zlib] <ui folder> <output.cpp> [file carried at "
                 "the root...]\n";
    return 2;
  }
  const auto compress = zlib ? &compress_zlib : &compress_brotli;
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  try {
    std::vector<Input> inputs;
    if (fs::is_directory(root)) {
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        auto relative = fs::relative(entry.path(), root).generic_string();
        inputs.push_back({std::move(relative), read_all(entry.path())});
      }
    } else {
      std::cerr << "kavori_embed_files: " << root << " is not a folder; no UI file is carried\n";
    }
    // Files of the host itself (the window icons), carried at the root unless the UI has them.
    for (int i = 3; i < argc; ++i) {
      const fs::path extra = argv[i];
      const auto name = extra.filename().generic_string();
      const bool present = std::any_of(inputs.begin(), inputs.end(),
                                       [&](const Input& input) { return input.path == name; });
      if (!present) inputs.push_back({name, read_all(extra)});
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });

    std::ostringstream src;
    src << "// Generated at build time from the built UI folder. Do not edit.\n"
        << "#include \"carried_files_table.hpp\"\n\nnamespace kavori::carried {\n\nnamespace {\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      src << "const char kData" << i << "[] =\n";
      write_literal(src, compress(inputs[i].bytes));
      src << ";\n";
    }
    src << "}  // namespace\n\nconst Entry kEntries[] = {\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      src << "    {\"" << escape_text(inputs[i].path) << "\", \""
          << kavori::media_type_for_path(inputs[i].path) << "\", kData" << i << ", sizeof(kData"
          << i << ") - 1, " << inputs[i].bytes.size() << "u},\n";
    }
    if (inputs.empty()) src << "    {\"\", \"\", \"\", 0, 0},\n";
    src << "};\nconst std::size_t kEntryCount = " << inputs.size()
        << ";\n\n}  // namespace kavori::carried\n";

    const auto text = src.str();
    fs::create_directories(output.parent_path());
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + output.string());
    std::cout << "Carried " << inputs.size() << " UI files into " << output.filename().string()
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kavori_embed_files: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
