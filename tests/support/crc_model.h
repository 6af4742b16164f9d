// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Rocksoft model of a CRC one bit at a time, as plainly as it can be put: an answer
// that does not go through the engine. Parameter bits above the width do not count. Plain
// C++ without Qt, so that the Windows build of the engine under Wine checks against the
// very same model and catalogue as the tests here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc_model {

struct Params {
    int width;
    std::uint32_t poly;
    std::uint32_t init;
    std::uint32_t xorout;
    bool refin;
    bool refout;
};

// The catalogue's check values: the CRC of the nine bytes "123456789".
struct Preset {
    const char* name;
    Params params;
    std::uint32_t check;
};

inline constexpr Preset presets[] = {
    {"CRC_4_ITU", {4, 0x03, 0x00, 0x00, true, true}, 0x7},
    {"CRC_5_EPC", {5, 0x09, 0x09, 0x00, false, false}, 0x0},
    {"CRC_5_ITU", {5, 0x15, 0x00, 0x00, true, true}, 0x07},
    {"CRC_5_USB", {5, 0x05, 0x1F, 0x1F, true, true}, 0x19},
    {"CRC_6_ITU", {6, 0x03, 0x00, 0x00, true, true}, 0x06},
    {"CRC_7_MMC", {7, 0x09, 0x00, 0x00, false, false}, 0x75},
    {"CRC_8", {8, 0x07, 0x00, 0x00, false, false}, 0xF4},
    {"CRC_8_ITU", {8, 0x07, 0x00, 0x55, false, false}, 0xA1},
    {"CRC_8_ROHC", {8, 0x07, 0xFF, 0x00, true, true}, 0xD0},
    {"CRC_8_MAXIM", {8, 0x31, 0x00, 0x00, true, true}, 0xA1},
    {"CRC_16_IBM", {16, 0x8005, 0x0000, 0x0000, true, true}, 0xBB3D},
    {"CRC_16_MAXIM", {16, 0x8005, 0x0000, 0xFFFF, true, true}, 0x44C2},
    {"CRC_16_USB", {16, 0x8005, 0xFFFF, 0xFFFF, true, true}, 0xB4C8},
    {"CRC_16_MODBUS", {16, 0x8005, 0xFFFF, 0x0000, true, true}, 0x4B37},
    {"CRC_16_CCITT", {16, 0x1021, 0x0000, 0x0000, true, true}, 0x2189},
    {"CRC_16_CCITT_FALSE", {16, 0x1021, 0xFFFF, 0x0000, false, false}, 0x29B1},
    {"CRC_16_X25", {16, 0x1021, 0xFFFF, 0xFFFF, true, true}, 0x906E},
    {"CRC_16_XMODEM", {16, 0x1021, 0x0000, 0x0000, false, false}, 0x31C3},
    {"CRC_16_DNP", {16, 0x3D65, 0x0000, 0xFFFF, true, true}, 0xEA82},
    {"CRC_32", {32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true}, 0xCBF43926},
    {"CRC_32_MPEG_2", {32, 0x04C11DB7, 0xFFFFFFFF, 0x00000000, false, false}, 0x0376E6E7},
};

inline std::uint32_t reference(const Params& m, const unsigned char* data, std::size_t size) {
    const std::uint32_t mask = m.width == 32 ? 0xFFFFFFFFu : (1u << m.width) - 1u;
    std::uint32_t reg = m.init & mask;
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned byte = data[k];
        for (int i = 0; i < 8; ++i) {
            const unsigned bit = m.refin ? (byte >> i) & 1u : (byte >> (7 - i)) & 1u;
            const unsigned top = ((reg >> (m.width - 1)) & 1u) ^ bit;
            reg = (reg << 1) & mask;
            if (top) reg ^= m.poly & mask;
        }
    }
    if (m.refout) {
        std::uint32_t r = 0;
        for (int i = 0; i < m.width; ++i)
            if (reg & (1u << i)) r |= 1u << (m.width - 1 - i);
        reg = r;
    }
    return (reg ^ m.xorout) & mask;
}

} // namespace crc_model
