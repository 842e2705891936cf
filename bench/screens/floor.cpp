// The floor of the client's start-up figure: the least a Qt 6 Widgets program does to show a
// picture. It makes the application, reads one image file, opens a 320x480 window, paints the
// image into it and, once the first paint has ended, prints "floor: painted at T s" (T on the
// monotonic clock, as the client's frame step prints it) and quits.
// Usage: vexo-screens-floor IMAGE
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace {

class Floor : public QWidget {
 public:
  explicit Floor(QImage image) : image_(std::move(image)) {
    setFixedSize(320, 480);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    {
      QPainter p(this);
      p.fillRect(rect(), Qt::white);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(10, 10, 86, 115), image_);
    }
    if (painted_) return;
    painted_ = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("floor: painted at %lld.%06ld s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }

 private:
  QImage image_;
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexo-screens-floor IMAGE\n");
    return 2;
  }
  QImage image(QString::fromLocal8Bit(argv[1]));
  if (image.isNull()) {
    std::fprintf(stderr, "vexo-screens-floor: cannot read the image %s\n", argv[1]);
    return 1;
  }
  Floor window(std::move(image));
  window.show();
  return app.exec();
}
