#pragma once

#include <QColor>

// The status panel's colours: a cyan glow in three strengths on dark glass, amber and red for
// what needs a look. The panel and the clock it paints share them.
namespace PanelColours {

inline const QColor displayBg{0x09, 0x0b, 0x0c};
inline const QColor bezel{0x14, 0x16, 0x17};
inline const QColor edge{0x1c, 0x3e, 0x3b};
inline const QColor cyan{0x56, 0xf0, 0xe2};
inline const QColor cyanMid{0x39, 0xa0, 0x97};
inline const QColor cyanDim{0x1c, 0x66, 0x6a};
inline const QColor pillBg{0x15, 0x2f, 0x2d};
inline const QColor amber{0xcc, 0x92, 0x35};
inline const QColor red{0xe5, 0x48, 0x38};
inline const QColor ghost{0x56, 0xf0, 0xe2, 26}; // an unlit segment

} // namespace PanelColours
