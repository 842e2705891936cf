/*
 * Turns a string and a Font into lines with their metrics, and paints such lines. layoutText lets
 * QTextLayout find where each line starts and ends, then builds the strings itself, cutting the
 * last one when text is left over; drawTextLines later places those finished strings without
 * breaking them again. Both take the font from qfontOf and measure on the shared metricsDevice, so
 * widths agree between the two steps. The font face is chosen once, on first use, and needs the Qt
 * application object by then.
 */
#include "ui/view/private/TextLayout.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ui {

namespace {

// Dots per metre of 72 dpi: one point per pixel on an unscaled device.
constexpr int kDotsPerMeter72 = 2835;

// Tries the file named by the environment first, then the system path, and takes the first one
// that loads and names a family. call_once keeps the answer for the whole run, so a later change
// of the variable has no effect and the fallback message is printed at most once.
QString faceFamily() {
  static QString family;
  static std::once_flag once;
  std::call_once(once, [] {
    Q_ASSERT_X(QGuiApplication::instance(), "Font", "the view layer needs its application object");
    const char* env = std::getenv("VEXO_FONT_FILE");
    for (const char* path : {env, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"}) {
      if (!path || !*path) continue;
      const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(path));
      if (id < 0) continue;
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (!families.isEmpty()) {
        family = families.first();
        return;
      }
    }
    std::fprintf(stderr, "ui: the CJK font face is missing; text uses the default font\n");
    family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  });
  return family;
}

}  // namespace

QString qstr(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QFont qfontOf(const Font& font) {
  QFont f(faceFamily());
  f.setPointSizeF(font.pointSize());
  f.setBold(font.bold());
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// Made on the first call and not deleted, so the pointer stays valid for the rest of the run.
QPaintDevice* metricsDevice() {
  static QImage* device = [] {
    auto* img = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    img->setDotsPerMeterX(kDotsPerMeter72);
    img->setDotsPerMeterY(kDotsPerMeter72);
    return img;
  }();
  return device;
}

QFontMetricsF metricsOf(const Font& font) { return QFontMetricsF(qfontOf(font), metricsDevice()); }

namespace {

Qt::TextElideMode elideOf(LineBreakMode mode) {
  switch (mode) {
    case LineBreakMode::HeadTruncation: return Qt::ElideLeft;
    case LineBreakMode::MiddleTruncation: return Qt::ElideMiddle;
    case LineBreakMode::TailTruncation: return Qt::ElideRight;
    default: return Qt::ElideNone;
  }
}

// The rest of the text from a position, as one line (line breaks become spaces).
QString restAsOneLine(const QString& text, int from) {
  QString rest = text.mid(from);
  rest.replace(QChar::LineSeparator, QLatin1Char(' '));
  return rest;
}

}  // namespace

TextLines layoutText(const QString& input, const Font& font, double maxWidth, int maxLines, double maxHeight,
                     LineBreakMode mode) {
  TextLines out;
  const QFont qf = qfontOf(font);
  const QFontMetricsF fm(qf, metricsDevice());
  out.lineHeight = fm.lineSpacing();
  out.ascent = fm.ascent();
  if (input.isEmpty()) return out;

  QString text = input;
  // The pair must go before the single characters, or "\r\n" would become two line breaks.
  // QTextLayout breaks a line at LineSeparator even when wrapping is off.
  text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  text.replace(QLatin1Char('\r'), QChar::LineSeparator);

  int lineLimit = maxLines > 0 ? maxLines : 1 << 20;
  if (maxHeight > 0 && out.lineHeight > 0) {
    const int byHeight = std::max(1, static_cast<int>(std::floor(maxHeight / out.lineHeight + 1e-6)));
    lineLimit = std::min(lineLimit, byHeight);
  }
  // A single line is laid out unwrapped, so its end is settled by the width check and eliding
  // below.
  const bool wrap = maxWidth > 0 && lineLimit > 1;
  const Qt::TextElideMode elide = elideOf(mode);

  QTextLayout layout(text, qf, metricsDevice());
  QTextOption option;
  option.setWrapMode(!wrap                                  ? QTextOption::ManualWrap
                     : mode == LineBreakMode::CharacterWrap ? QTextOption::WrapAnywhere
                                                            : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<std::pair<int, int>> ranges;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    if (wrap) line.setLineWidth(maxWidth);
    else line.setLineWidth(1e7);
    ranges.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();

  const int shown = std::min<int>(static_cast<int>(ranges.size()), lineLimit);
  for (int i = 0; i < shown; ++i) {
    const bool last = i == shown - 1;
    // With four ranges and room for two, the second line is cut: it takes all the text from its
    // own start to the end, to be elided as one line.
    const bool cut = last && static_cast<int>(ranges.size()) > shown;
    QString line;
    if (cut) {
      line = restAsOneLine(text, ranges[i].first);
    } else {
      line = text.mid(ranges[i].first, ranges[i].second);
      line.remove(QChar::LineSeparator);
      if (wrap) {
        // Spaces at a wrap point hang outside the line.
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
      }
    }
    // A cut line can still fit when a line break caused the cut: "a\nb" limited to one line
    // becomes "a b", and an ellipsis is added to show that it was cut.
    double w = fm.horizontalAdvance(line);
    if (maxWidth > 0 && w > maxWidth) {
      if (elide != Qt::ElideNone) {
        line = fm.elidedText(line, elide, maxWidth);
        w = fm.horizontalAdvance(line);
      } else {
        w = maxWidth;  // clipped when drawn
      }
    } else if (cut && elide != Qt::ElideNone && !line.isEmpty()) {
      // More text follows than the lines hold, but this line fits: still mark the cut.
      line = fm.elidedText(line + QString(QChar(0x2026)), elide,
                           maxWidth > 0 ? maxWidth : w + fm.horizontalAdvance(QChar(0x2026)));
      w = fm.horizontalAdvance(line);
    }
    out.width = std::max(out.width, w);
    out.lines.push_back(std::move(line));
  }
  return out;
}

void drawTextLines(QPainter& p, const TextLines& lines, const Font& font, const QRectF& rect, TextAlignment align,
                   const Color& color) {
  if (lines.lines.empty() || color.a <= 0) return;
  p.save();
  p.setFont(qfontOf(font));
  p.setPen(QColor::fromRgbF(static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b),
                            static_cast<float>(color.a)));
  const QFontMetricsF fm(qfontOf(font), metricsDevice());
  double y = rect.top() + lines.ascent;
  for (const QString& line : lines.lines) {
    const double w = fm.horizontalAdvance(line);
    double x = rect.left();
    if (align == TextAlignment::Center) x = rect.left() + (rect.width() - w) / 2;
    else if (align == TextAlignment::Right) x = rect.right() - w;
    p.drawText(QPointF(x, y), line);
    y += lines.lineHeight;
  }
  p.restore();
}

}  // namespace ui
