/*
 * Makes, stores and checks the access token. Loading creates the file when it is missing and then
 * reads it back in every case, so the token returned is the one on disk even when another process
 * created it in the meantime. TokenCheck keeps only the token's SHA-256 digest and compares it
 * with the digest of what a request presents.
 */
#include "server/token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "core/base/text.h"

namespace talvane::server {
namespace {

std::array<std::uint8_t, 32> sha256(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

Result<std::string> read_token(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Error::from_errno(errno).context(fmt::format("read token file {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  // Trimming also takes off the newline that create_token_file writes after the token.
  const std::string token(trim_unicode(text.str()));
  if (token.empty())
    return Error(fmt::format("token file {} is empty", path.string()));
  return token;
}

// Written under a temporary name and linked into place, so that a reader never sees half a
// token and two servers starting at once agree on one.
Status create_token_file(const std::filesystem::path& path) {
  auto token = random_token();
  if (!token)
    return std::move(token).error();
  // The temporary file must share the target's folder, because a hard link cannot cross file
  // systems. A bare file name has no parent path and means the current folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string temp = (folder / ".server-token-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0)
    return Error::from_errno(errno).context("create token file in " + folder.string());
  const std::string line = *token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::fsync(fd) == 0;
  // Read before close and unlink, which can set errno themselves.
  const int write_error = errno;
  ::close(fd);
  Status result;
  // link fails with EEXIST when the name is already taken, where a rename would replace the file.
  // That case counts as success: the other server's token stands, and the caller reads it.
  if (!written)
    result = Error::from_errno(write_error).context("write token file " + temp);
  else if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    result = Error::from_errno(errno).context("create token file " + path.string());
  ::unlink(temp.c_str());
  return result;
}

}  // namespace

Result<std::string> random_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return Error("no random bytes for a token");
  std::string hex;
  // Two digits for each byte, with the leading zero kept: 10 gives "0a".
  for (unsigned char byte : bytes)
    hex += fmt::format("{:02x}", byte);
  return hex;
}

Result<std::string> load_or_create_token_file(const std::filesystem::path& path) {
  std::error_code error;
  // A file that does not exist leaves `error` clear; it is set when the path cannot be examined,
  // for instance for lack of permission.
  const bool exists = std::filesystem::exists(path, error);
  if (error)
    return Error::from_error_code(error).context("token file " + path.string());
  if (!exists) {
    if (path.has_parent_path()) {
      std::filesystem::create_directories(path.parent_path(), error);
      if (error)
        return Error::from_error_code(error).context("create folder " +
                                                     path.parent_path().string());
    }
    if (Status created = create_token_file(path); !created)
      return std::move(created).error();
  }
  return read_token(path);
}

TokenCheck::TokenCheck(std::string_view token) : digest_(sha256(token)) {}

bool TokenCheck::accepts(std::string_view authorization) const {
  constexpr std::string_view kScheme = "bearer ";
  // The length is tested first, so "Bearer" without a blank after it is refused before any
  // comparison.
  if (authorization.size() < kScheme.size() ||
      fold_ascii_lower(authorization.substr(0, kScheme.size())) != kScheme)
    return false;
  std::string_view presented = authorization.substr(kScheme.size());
  const auto first = presented.find_first_not_of(" \t");
  const auto last = presented.find_last_not_of(" \t");
  presented = first == std::string_view::npos ? std::string_view{}
                                              : presented.substr(first, last - first + 1);
  // A NUL or another control character would let "<token>\0junk" pass where the bytes after
  // it are cut off on the way.
  const bool printable = std::none_of(presented.begin(), presented.end(), [](char c) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  const auto digest = sha256(presented);
  // The test for empty keeps a header without a token from matching the digest of an empty one.
  return printable && !presented.empty() &&
         CRYPTO_memcmp(digest.data(), digest_.data(), digest_.size()) == 0;
}

}  // namespace talvane::server
