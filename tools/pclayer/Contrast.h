#pragma once
// How well a text reads on its background: the contrast of two sRGB colours, as the
// common accessibility rule measures it (a text wants 4.5:1 at least).

namespace platform {

/// The least contrast at which a text reads on its background.
inline constexpr double readableContrast = 4.5;

/// The relative luminance of an sRGB colour (channels 0 to 255): 0 black, 1 white.
double relativeLuminance(int red, int green, int blue);

/// The contrast of two colours of those luminances, from 1 (none) to 21.
double contrastRatio(double luminanceA, double luminanceB);

}  // namespace platform
