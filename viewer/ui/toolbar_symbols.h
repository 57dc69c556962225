#pragma once
// The toolbar's symbols, drawn here under their symbol names, and their tinting: the colour painted
// over the symbol's shape at the asked size.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <string>

namespace kn {

// Whether a drawing exists under the name.
bool hasToolbarSymbol(const std::string& name);
// The name drawn for one without a drawing of its own ("questionmark.circle" for unknown names).
std::string symbolFallback(const std::string& name);
// The symbol in the colour at the size (device pixels); transparent around its shape.
QImage paletteSymbolImage(const std::string& name, const QColor& color, int size);
// The symbol with a count on a red capsule (from 1 on) or an orange dot at its top trailing corner.
QImage badgedSymbolImage(const std::string& name, const QColor& color, int size, int count, bool dot);
QIcon toolbarSymbol(const std::string& name, const QColor& color);

}  // namespace kn
