// Qt side of text: the one font face every Font maps to (loaded from its file, no hinting, a
// fixed 72-dpi device so a point is a point), and the line layout shared by measurement and
// drawing so that what is measured is what is drawn.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QString>
#include <vector>

#include "ui/view/Color.h"
#include "ui/view/Font.h"

namespace ui {

QFont qfontOf(const Font& font);
// A device of 72 dots per inch for metrics.
QPaintDevice* metricsDevice();
QFontMetricsF metricsOf(const Font& font);

struct TextLines {
  std::vector<QString> lines;
  double width = 0;       // widest line
  double lineHeight = 0;  // baseline to baseline
  double ascent = 0;
  double height() const { return lines.empty() ? 0 : lineHeight * lines.size(); }
};

// Lays text out in lines: wrapped at maxWidth (<= 0: no wrapping), at most maxLines lines
// (0: any number), at most maxHeight high (<= 0: any). Wrap modes break words (long words
// anywhere) or characters; the truncation modes and Clip also wrap when maxLines is not 1,
// and the last line that fits takes the rest of the text, elided by the mode.
TextLines layoutText(const QString& text, const Font& font, double maxWidth, int maxLines, double maxHeight,
                     LineBreakMode mode);

// Draws laid-out lines from the top of rect, each aligned within rect's width.
void drawTextLines(QPainter& p, const TextLines& lines, const Font& font, const QRectF& rect, TextAlignment align,
                   const Color& color);

QString qstr(std::string_view utf8);

}  // namespace ui
