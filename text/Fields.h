// Number texts: right-aligned, space-padded, never cut; locale-free.
#pragma once

#include <cstdint>
#include <string>

std::string FloatToField(std::int32_t Width, std::int32_t Decimals, double Value);
std::string IntToField(std::int32_t Value, std::int32_t Width);
