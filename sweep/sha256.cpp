#include "sweep/sha256.h"

#include <nettle/sha2.h>

#include <array>
#include <cstdint>

std::string sha256Hex(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  // nettle takes the length as size_t and reads the bytes once, so a large file needs no chunks.
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());

  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += hexDigits[byte >> 4];
    hex += hexDigits[byte & 0x0f];
  }
  return hex;
}
