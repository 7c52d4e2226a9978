#pragma once
// The check of an address typed into the network-setting dialog, as the text was
// always read: four decimal numbers joined by dots, each from 0 to 255. Before each
// number white space is skipped and a sign may stand; whatever follows the fourth
// number is not looked at ("192.168.1.5 main" passes, and the whole text goes to
// the tool). A text longer than maxAddressText characters is refused.
//
// The digits are read one by one into a value that stops growing once it is past
// 255, so that no run of digits can overflow.

#include <string>

inline constexpr size_t maxAddressText = 255;

bool isValidAddress(const std::string& text);
