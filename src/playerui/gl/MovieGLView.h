// A view that draws decoded frames with OpenGL ES 2 through EGL: the frame is uploaded into
// textures, drawn on a quad fitted to the view by its content mode, and the rendered pixels are
// presented as the view's picture. Headless Mesa (llvmpipe) serves as the GL driver.
#pragma once

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <memory>
#include <vector>

#include "playerui/gl/MovieGLRenderer.h"
#include "ui/view/View.h"

namespace playerui {

class TMovieGLView : public ui::View {
 public:
  // The view with a GL ES 2 context, a colour renderbuffer of the view's pixel size and the
  // linked program; null (logged) when any of these cannot be made. The renderer is the planar
  // YUV one unless another is given.
  static std::shared_ptr<TMovieGLView> create(const ui::Rect& frame, int decoderWidth, int decoderheight,
                                              std::unique_ptr<TMovieGLRenderer> renderer = nullptr);
  ~TMovieGLView() override;
  TMovieGLView(const TMovieGLView&) = delete;
  TMovieGLView& operator=(const TMovieGLView&) = delete;

  // Draws, uploading frame first when one is given (null redraws the current textures).
  void render(const TVideoFrame* frame);
  // New renderbuffer storage for the current bounds, then a redraw.
  void layoutSubviews() override;
  // Stores the mode (aspect fit, or fill for every other mode) and redraws when a frame is up.
  void setContentMode(ui::ContentMode mode);
  bool hasFrame() const { return _renderer->isValid(); }
  // Fits or fills the frame size into the backing size by the content mode.
  void updateVertices();

  // Four x, y corners: bottom-left, bottom-right, top-left, top-right.
  const float* vertices() const { return _vertices; }
  int backingWidth() const { return _backingWidth; }
  int backingHeight() const { return _backingHeight; }
  // The last presented picture (backing size, first row at the top).
  const ui::Image& presentedImage() const { return presented_; }

  void draw(ui::DrawingContext& context, const ui::Rect& rect) override;

 private:
  explicit TMovieGLView(const ui::Rect& frame);
  bool setUp(int decoderWidth, int decoderheight, std::unique_ptr<TMovieGLRenderer> renderer);
  bool makeCurrent() const;
  // Gives the renderbuffer storage for the view's pixel size and reads it back.
  void allocateBacking();
  bool loadShaders();
  void present();

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext _context = EGL_NO_CONTEXT;
  GLuint _framebuffer = 0;
  GLuint _renderbuffer = 0;
  GLint _backingWidth = 0;
  GLint _backingHeight = 0;
  GLuint _program = 0;
  GLint _uniformMatrix = -1;
  float _vertices[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  int decoderWidth = 0;
  int decoderheight = 0;
  std::unique_ptr<TMovieGLRenderer> _renderer;
  ui::Image presented_;
  std::vector<uint8_t> readBack_;
};

}  // namespace playerui
