#include "ui/view/private/Host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "port/PortLog.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/Screen.h"
#include "ui/view/private/Renderer.h"
#include "ui/view/private/TextLayout.h"

namespace ui {

namespace {

bool gHeadless = false;

double zoomFactor() {
  const char* env = std::getenv("VEXO_UI_ZOOM");
  const double z = env ? std::atof(env) : 1.0;
  return z >= 0.5 && z <= 4 ? z : 1.0;
}

double nowSeconds() { return static_cast<double>(RunLoop::nowMs()) / 1000.0; }

// The desktop window: the phone screen drawn at 2x and shown at the zoom factor, the mouse as
// one finger, touch screens as fingers, the wheel as scrolling (with Ctrl, as a pinch).
class ScreenWidget : public QWidget {
 public:
  ScreenWidget() {
    zoom_ = zoomFactor();
    fitToScreen();
    setWindowTitle(QStringLiteral("vexo"));
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
  }

  // The window takes the screen's shape as the phone is held (turned in landscape).
  void fitToScreen() {
    const Size s = Screen::main().shownSize();
    setFixedSize(static_cast<int>(std::lround(s.width * zoom_)), static_cast<int>(std::lround(s.height * zoom_)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double scale = Screen::main().scale();
    Renderer::renderScreenInto(canvas_, scale);
    canvas_.setDevicePixelRatio(scale / zoom_);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The portrait picture turned the way the phone is held: each of its corners goes where
    // the screen puts that point.
    const Rect b = Screen::main().bounds();
    const Point origin = Screen::main().toShown({0, 0});
    const Point across = Screen::main().toShown({b.width(), 0});
    const double ux = (across.x - origin.x) / b.width(), uy = (across.y - origin.y) / b.width();
    p.setTransform(QTransform(ux, uy, -uy, ux, origin.x * zoom_, origin.y * zoom_));
    p.drawImage(QPointF(0, 0), canvas_);
  }

  Point toPoints(const QPointF& pos) const { return Screen::main().fromShown({pos.x() / zoom_, pos.y() / zoom_}); }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || e->source() != Qt::MouseEventNotSynthesized) return;
    mouseDown_ = true;
    Application::shared().sendTouch(0, TouchPhase::Began, toPoints(e->position()), nowSeconds());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!mouseDown_ || e->source() != Qt::MouseEventNotSynthesized) return;
    Application::shared().sendTouch(0, TouchPhase::Moved, toPoints(e->position()), nowSeconds());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !mouseDown_) return;
    mouseDown_ = false;
    Application::shared().sendTouch(0, TouchPhase::Ended, toPoints(e->position()), nowSeconds());
  }

  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel: {
        auto* te = static_cast<QTouchEvent*>(e);
        for (const QEventPoint& pt : te->points()) {
          TouchPhase phase = TouchPhase::Moved;
          if (e->type() == QEvent::TouchCancel) phase = TouchPhase::Cancelled;
          else if (pt.state() == QEventPoint::Pressed) phase = TouchPhase::Began;
          else if (pt.state() == QEventPoint::Released) phase = TouchPhase::Ended;
          else if (pt.state() == QEventPoint::Stationary) continue;
          // Fingers are numbered after the mouse's 0.
          Application::shared().sendTouch(1 + (pt.id() & 0xffff), phase, toPoints(pt.position()), nowSeconds());
        }
        e->accept();
        return true;
      }
      case QEvent::WindowActivate: Application::shared().becomeActive(); break;
      case QEvent::WindowDeactivate: Application::shared().resignActive(); break;
      default: break;
    }
    return QWidget::event(e);
  }

  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange) {
      if (windowState() & Qt::WindowMinimized) Application::shared().enterBackground();
      else if (Application::shared().state() == AppState::Background) {
        Application::shared().enterForeground();
        if (isActiveWindow()) Application::shared().becomeActive();
      }
    }
    QWidget::changeEvent(e);
  }

  void wheelEvent(QWheelEvent* e) override {
    const Point at = toPoints(e->position());
    const QPoint delta = e->pixelDelta().isNull() ? e->angleDelta() / 4 : e->pixelDelta();
    if (e->modifiers() & Qt::ControlModifier) {
      pinchAt(at, delta.y() > 0 ? 1.25 : 0.8);
    } else {
      Application::shared().sendWheel(at, -delta.x(), -delta.y());
    }
    e->accept();
  }

  // Two synthetic fingers spreading or closing around a point.
  void pinchAt(Point at, double factor) {
    Application& app = Application::shared();
    const double r0 = 40, r1 = 40 * factor;
    double t = nowSeconds();
    app.sendTouch(100, TouchPhase::Began, {at.x - r0, at.y}, t);
    app.sendTouch(101, TouchPhase::Began, {at.x + r0, at.y}, t);
    for (int i = 1; i <= 4; ++i) {
      const double r = r0 + (r1 - r0) * i / 4;
      t += 0.016;
      app.sendTouch(100, TouchPhase::Moved, {at.x - r, at.y}, t);
      app.sendTouch(101, TouchPhase::Moved, {at.x + r, at.y}, t);
    }
    app.sendTouch(100, TouchPhase::Ended, {at.x - r1, at.y}, t);
    app.sendTouch(101, TouchPhase::Ended, {at.x + r1, at.y}, t);
  }

  void keyPressEvent(QKeyEvent* e) override {
    Application& app = Application::shared();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: app.sendKey(Key::Return); return;
      case Qt::Key_Backspace: app.sendKey(Key::Backspace); return;
      case Qt::Key_Delete: app.sendKey(Key::Delete); return;
      case Qt::Key_Left: app.sendKey(Key::Left); return;
      case Qt::Key_Right: app.sendKey(Key::Right); return;
      case Qt::Key_Up: app.sendKey(Key::Up); return;
      case Qt::Key_Down: app.sendKey(Key::Down); return;
      case Qt::Key_Home: app.sendKey(Key::Home); return;
      case Qt::Key_End: app.sendKey(Key::End); return;
      case Qt::Key_Escape: app.sendKey(Key::Escape); return;
      case Qt::Key_Tab: app.sendKey(Key::Tab); return;
      default: break;
    }
    if (ctrl) {
      switch (e->key()) {
        case Qt::Key_A: app.sendKey(Key::SelectAll); return;
        case Qt::Key_C: app.sendKey(Key::Copy); return;
        case Qt::Key_X: app.sendKey(Key::Cut); return;
        case Qt::Key_V: app.sendKey(Key::Paste); return;
        default: return;
      }
    }
    const QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint()) app.sendText(text.toStdString());
  }

  void inputMethodEvent(QInputMethodEvent* e) override {
    Application& app = Application::shared();
    if (!e->commitString().isEmpty()) app.sendText(e->commitString().toStdString());
    app.sendMarkedText(e->preeditString().toStdString());
    e->accept();
  }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    Responder* r = Responder::currentFirstResponder();
    switch (query) {
      case Qt::ImEnabled: return r != nullptr;
      case Qt::ImCursorRectangle:
      case Qt::ImAnchorRectangle: {
        if (!r) return QRect();
        const Rect c = r->caretRectInWindow();
        const Point at = Screen::main().toShown(c.origin);
        return QRectF(at.x * zoom_, at.y * zoom_, std::max(1.0, c.width() * zoom_), c.height() * zoom_).toRect();
      }
      default: return QWidget::inputMethodQuery(query);
    }
  }

  void closeEvent(QCloseEvent* e) override {
    Application::shared().terminate();
    e->accept();
  }

 private:
  double zoom_ = 1;
  bool mouseDown_ = false;
  QImage canvas_;  // the screen's picture, redrawn in place at every repaint
};

ScreenWidget* gWidget = nullptr;

// The picture format plugins (JPEG, GIF) stay mapped until the process ends: Qt would unload
// them while the process exits, and the leak checker of sanitizer builds then walks thread
// storage that belonged to them.
void keepImagePluginsLoaded() {
  for (const QString& dir : QCoreApplication::libraryPaths()) {
    const QDir formats(dir + QStringLiteral("/imageformats"));
    for (const QString& name : formats.entryList({QStringLiteral("*.so")}, QDir::Files)) {
      QLibrary lib(formats.filePath(name));
      lib.setLoadHints(QLibrary::PreventUnloadHint);
      lib.load();
    }
  }
}

}  // namespace

void Host::ensureApplication(int* argc, char** argv, bool headless) {
  if (QCoreApplication::instance()) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      std::fprintf(stderr, "ui: a non-GUI Qt application exists; views cannot be drawn\n");
    gHeadless = headless || QGuiApplication::platformName() == QLatin1String("offscreen");
    return;
  }
  const bool noDisplay = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
  if (headless || (noDisplay && !std::getenv("QT_QPA_PLATFORM"))) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt's runtime folder, where the session has none, lives in the home's tmp/ like everything
  // else the process writes (Qt would make one in /tmp, and say so).
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string runtime = Paths::tmp() + "runtime";
    if (Paths::createFolder(runtime, 0700)) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  // Qt's own messages are diagnostics like ours: on standard error at the process's level.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    const int level = type == QtFatalMsg || type == QtCriticalMsg ? port::kLogWarning : port::kLogInfo;
    port::Logf(level, "qt: %s\n", text.toLocal8Bit().constData());
    if (type == QtFatalMsg) std::abort();
  });
  new QApplication(*argc, argv);  // kept for the life of the process
  keepImagePluginsLoaded();
  // Undecodable pictures from the network are answered by an empty image, not a log line each.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
  gHeadless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
              QGuiApplication::platformName() == QLatin1String("minimal");
  // Text must not follow the desktop's font settings: the one face, fixed metrics.
  (void)qfontOf(Font());
}

void Host::showScreenWindow() {
  if (gWidget) return;
  gWidget = new ScreenWidget();
  gWidget->show();
  gWidget->activateWindow();
}

void Host::requestRepaint() {
  if (gWidget) gWidget->update();
}

QWidget* Host::screenWindowForTest() { return gWidget; }

void Host::closeScreenWindowForTest() {
  delete gWidget;
  gWidget = nullptr;
}

void Host::screenTurned() {
  if (!gWidget) return;
  gWidget->fitToScreen();
  gWidget->update();
}

bool Host::headless() { return gHeadless; }

}  // namespace ui

// Leak checks of sanitizer builds: fontconfig keeps its pattern caches for the life of the
// process (Qt's font database holds them), which the leak checker would report at exit. Weak: a
// program with suppressions of its own defines this again (and lists fontconfig there too).
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
