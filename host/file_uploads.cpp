/*
 * Turns a stream of base64 pieces into one file written through an AtomicFileWriter, each upload
 * known by a random token in a map guarded by `mutex_`, while each Upload's state is guarded by
 * its own mutex. begin() sweeps idle uploads, opens a writer and registers the token. append()
 * checks order, size and shape, then decodes and writes. finish() and abort() remove the entry
 * before committing or dropping. `mutex_` is never held together with an Upload's mutex, and the
 * `done` flag tells a caller that still holds an Upload after it left the map that the upload is
 * over.
 */
#include "file_uploads.hpp"

#include <vector>

#include "kavori/common/atomic_file.hpp"
#include "kavori/common/base64.hpp"
#include "kavori/common/hex.hpp"

namespace kavori {

namespace {

// Uses the largest unit that divides exactly: 4 << 30 gives "4 Gio", 16 << 20 gives "16 Mio", and
// 3000000 (not a multiple of 2^20) gives "3000000 octets".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " Gio";
  }
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " Mio";
  }
  return std::to_string(bytes) + " octets";
}

// Why a piece's text is not whole base64, if it is not: a length that is not a multiple of 4
// would be cut in the middle of a character, and padding inside a piece would end the decoding
// there, both silently.
// White space between characters is skipped, as the decoding does.
std::optional<std::string> misshapen_piece(std::string_view base64) {
  std::string significant;
  significant.reserve(base64.size());
  for (const char c : base64) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') significant.push_back(c);
  }
  // After white space is removed, "QUJD" passes and "QUJDRA" (6 characters) fails here.
  if (significant.size() % 4 != 0) {
    return std::string("Morceau base64 incomplet : sa longueur doit être un multiple de 4");
  }
  const std::size_t padding = significant.find('=');
  // The first '=' must sit within the last two characters, with only '=' after it: "QQ==" passes,
  // "Q===" has 3 characters from the first '=' and fails, and "QQ=A" fails because 'A' follows.
  if (padding != std::string::npos &&
      (significant.size() - padding > 2 ||
       significant.find_first_not_of('=', padding) != std::string::npos)) {
    return std::string("Morceau base64 invalide : « = » ailleurs qu'à la fin");
  }
  return std::nullopt;
}

// Trailing white space is ignored; empty or all-blank text yields false.
bool ends_with_padding(std::string_view base64) {
  const std::size_t last = base64.find_last_not_of(" \t\n\f\r");
  return last != std::string_view::npos && base64[last] == '=';
}

}  // namespace

// Every field is read and written under `mutex`. Once `done` is set, the writer has been aborted
// or committed, and any later call on this token answers kUnknown.
struct FileUploads::Upload {
  explicit Upload(const std::filesystem::path& path) : writer(path) {}
  std::mutex mutex;
  AtomicFileWriter writer;
  Clock::time_point last_use;
  // The index the next piece must carry; it grows by one with each piece written.
  std::uint64_t next_index = 0;
  bool padded = false;  // a piece ended with padding: it was the last
  bool done = false;
};

FileUploads::~FileUploads() = default;

std::variant<std::string, FileUploads::Failure> FileUploads::begin(
    const std::filesystem::path& path, Clock::time_point now) {
  // Expired uploads are aborted only after `mutex_` is released, so their file work does not hold
  // up lookups of other tokens.
  std::vector<std::shared_ptr<Upload>> abandoned;
  {
    std::lock_guard lock(mutex_);
    for (auto it = uploads_.begin(); it != uploads_.end();) {
      if (now - it->second->last_use > limits_.idle_limit) {
        abandoned.push_back(it->second);
        it = uploads_.erase(it);
      } else {
        ++it;
      }
    }
    if (uploads_.size() >= limits_.max_open) {
      return Failure{"Trop d'enregistrements en cours (" + std::to_string(limits_.max_open) +
                     " au plus) : attendez la fin de l'un d'eux"};
    }
  }
  for (auto& upload : abandoned) {
    // Locking the upload waits for an append already running on it. Setting `done` makes an append
    // that found it before the sweep fail with kUnknown.
    std::lock_guard lock(upload->mutex);
    upload->writer.abort();
    upload->done = true;
  }
  auto upload = std::make_shared<Upload>(path);
  upload->last_use = now;
  // The file is opened outside the map lock; if it fails, nothing has been registered.
  if (auto error = upload->writer.open()) return Failure{*error};
  std::string token = random_lower_hex(16);
  // An empty token means no randomness was available; the token is otherwise 16 lowercase hex
  // digits.
  if (token.empty()) return Failure{"Écriture fichier impossible : aléa système indisponible"};
  std::lock_guard lock(mutex_);
  // Checked again because other begin() calls may have registered uploads between the two locks.
  if (uploads_.size() >= limits_.max_open) {
    return Failure{"Trop d'enregistrements en cours (" + std::to_string(limits_.max_open) +
                   " au plus) : attendez la fin de l'un d'eux"};
  }
  uploads_.emplace(token, std::move(upload));
  return token;
}

std::shared_ptr<FileUploads::Upload> FileUploads::find(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const auto it = uploads_.find(token);
  // The shared pointer keeps the upload alive for the caller even if it leaves the map meanwhile.
  return it == uploads_.end() ? nullptr : it->second;
}

std::shared_ptr<FileUploads::Upload> FileUploads::take(std::string_view token) {
  std::lock_guard lock(mutex_);
  const auto it = uploads_.find(token);
  if (it == uploads_.end()) return nullptr;
  // Once taken out, no later find() or take() can reach the upload.
  auto upload = std::move(it->second);
  uploads_.erase(it);
  return upload;
}

std::optional<FileUploads::Failure> FileUploads::append(std::string_view token, std::uint64_t index,
                                                        std::string_view base64,
                                                        Clock::time_point now) {
  const auto upload = find(token);
  if (!upload) return Failure{std::string(kUnknown)};
  std::optional<Failure> failure;
  {
    std::lock_guard lock(upload->mutex);
    // Covers an upload that was swept, finished or aborted between find() and this lock.
    if (upload->done) return Failure{std::string(kUnknown)};
    upload->last_use = now;
    // For example, next_index 3 with index 5 gives "n° 5 reçu, n° 3 attendu"; once a padded piece
    // has arrived, every further piece is refused with the shorter message.
    if (index != upload->next_index || upload->padded) {
      failure = Failure{"Morceau inattendu : n° " + std::to_string(index) + " reçu, n° " +
                        std::to_string(upload->next_index) + " attendu"};
      if (upload->padded) failure->message = "Morceau inattendu après le dernier";
    } else if (base64.size() > limits_.max_piece_base64) {
      failure = Failure{"Morceau trop volumineux : " + size_text(limits_.max_piece_base64) +
                        " de base64 au plus"};
    } else if (auto misshapen = misshapen_piece(base64)) {
      failure = Failure{std::move(*misshapen)};
    } else if (const auto bytes = decode_base64(base64); !bytes) {
      failure = Failure{"Caractère base64 invalide"};
    } else if (upload->writer.size() + bytes->size() > limits_.max_file_bytes) {
      failure =
          Failure{"Fichier trop volumineux : " + size_text(limits_.max_file_bytes) + " au plus"};
    } else if (auto error = upload->writer.append(*bytes)) {
      failure = Failure{*error};
    }
    if (!failure) {
      upload->next_index += 1;
      upload->padded = ends_with_padding(base64);
      return std::nullopt;
    }
    // A file with a missing piece is worthless: drop it at once rather than let a later piece
    // land after the gap.
    upload->writer.abort();
    upload->done = true;
  }
  // Removed from the map only after the upload's own lock is released, keeping the two locks
  // apart.
  take(token);
  return failure;
}

std::variant<std::filesystem::path, FileUploads::Failure> FileUploads::finish(
    std::string_view token) {
  // Taken out first, so no append can find the upload while it is committed.
  const auto upload = take(token);
  if (!upload) return Failure{std::string(kUnknown)};
  std::lock_guard lock(upload->mutex);
  if (upload->done) return Failure{std::string(kUnknown)};
  upload->done = true;
  // On failure the token is already gone and `done` is set, so finish cannot be retried.
  if (auto error = upload->writer.commit()) return Failure{*error};
  return upload->writer.path();
}

void FileUploads::abort(std::string_view token) {
  const auto upload = take(token);
  if (!upload) return;
  std::lock_guard lock(upload->mutex);
  upload->writer.abort();
  upload->done = true;
}

std::size_t FileUploads::remove_stale_temporaries(const std::filesystem::path& folder,
                                                  std::filesystem::file_time_type older_than) {
  std::size_t removed = 0;
  std::error_code ec;
  // On any directory error the loop stops, and the count so far is returned.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".kavori-" then 16 lowercase hexadecimal digits then ".tmp": the writers' names.
    if (name.size() != 8 + 16 + 4 || !name.starts_with(".kavori-") || !name.ends_with(".tmp") ||
        name.find_first_not_of("0123456789abcdef", 8) != 8 + 16) {
      continue;
    }
    std::error_code status;
    // Symbolic links, non-regular files and entries whose status cannot be read are left alone.
    if (!it->is_regular_file(status) || it->is_symlink(status)) continue;
    const auto written = it->last_write_time(status);
    if (status || written >= older_than) continue;
    // A failed removal is skipped without counting.
    if (std::filesystem::remove(it->path(), status)) ++removed;
  }
  return removed;
}

std::size_t remove_stale_document_temporaries(const std::filesystem::path& documents) {
  const auto cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  std::size_t removed = FileUploads::remove_stale_temporaries(documents, cutoff);
  std::error_code ec;
  // Only one level of subfolders is scanned, and symbolically linked folders are skipped.
  for (std::filesystem::directory_iterator it(documents, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code status;
    if (it->is_directory(status) && !it->is_symlink(status)) {
      removed += FileUploads::remove_stale_temporaries(it->path(), cutoff);
    }
  }
  return removed;
}

std::size_t FileUploads::open_count() const {
  // The count includes idle uploads not yet swept by a later begin().
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

}  // namespace kavori
