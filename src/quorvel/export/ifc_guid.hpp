#pragma once
// Element identities in the 22-character form of an IFC GlobalId, as BCF tools and the IFC route
// use them: the file's own GUID where it names one element, otherwise derived from what leads to
// the element in the file, so that every run gives the same one and two models do not share them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

using Guid128 = std::array<std::uint64_t, 2>;

// The 16 bytes of 32 hex digits (dashes and braces ignored); none for any other text.
std::optional<std::array<std::uint8_t, 16>> guid_bytes_of(std::string_view text);

// A 16-byte GUID as 22 characters of the IFC alphabet (0-9A-Za-z_$).
std::string ifc_guid(const std::array<std::uint8_t, 16>& bytes);
// A derived identity as a name-based UUID (version 8 bits set), and that in the IFC form.
std::array<std::uint8_t, 16> uuid_bytes(const Guid128& id);
std::string ifc_guid(const Guid128& id);

// 16 bytes as a UUID's text: 8-4-4-4-12 lower-case hex digits.
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

// A step from an identity: the same parent and step give the same child, others differ.
Guid128 derive_guid(const Guid128& parent, std::string_view step);
Guid128 derive_guid(const Guid128& parent, std::uint64_t step);

}  // namespace quorvel
