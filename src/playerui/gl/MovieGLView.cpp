/*
 * Draws decoded video frames off-screen with GL ES 2 and turns the result into an image that the
 * view tree can paint. create() runs setUp(), which makes the context, framebuffer, storage and
 * program in that order, because each step works on what the one before left current or bound.
 * After that, render() has the renderer upload a frame, draws the quad computed by
 * updateVertices(), and ends in present(), which reads the pixels back into presented_ for a later
 * draw(). The backing size ties these together: allocateBacking() sets it, and the vertices,
 * viewport and read-back depend on it.
 */
#include "playerui/gl/MovieGLView.h"

#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "playerui/gl/GLProgram.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/Screen.h"

namespace playerui {
namespace {

const char* const kVertexShader =
    "attribute vec4 position; attribute vec2 texcoord; uniform mat4 modelViewProjectionMatrix; varying vec2 "
    "v_texcoord; void main() { gl_Position = modelViewProjectionMatrix * position; v_texcoord = texcoord.xy; }";

// Same corner order as the vertices: the frame's first row lands at the top.
const GLfloat kTexCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};

// loadShaders() binds these slots before linking and render() feeds its arrays to the same
// numbers, so attribute locations need no lookup.
enum { kAttributeVertex = 0, kAttributeTexCoord = 1 };

// The process's EGL display: Mesa's surfaceless platform (no window system needed), else the
// default display. Initialised once and kept for the life of the process.
EGLDisplay sharedDisplay() {
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::once_flag once;
  // Concurrent first callers wait here until the one attempt ends. A failed attempt is not
  // repeated: the display stays EGL_NO_DISPLAY, and createContext() then gives no context.
  std::call_once(once, [] {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay d = EGL_NO_DISPLAY;
    if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) display = d;
  });
  return display;
}

// A GL ES 2 context that renders into framebuffer objects only (no window surface).
EGLContext createContext(EGLDisplay display) {
  // eglBindAPI sets the calling thread's current API, which eglCreateContext consults, so it has
  // to come first.
  if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  // No surface type is asked for, so EGL's default of window-capable configs applies and a display
  // may offer none. The context is then requested with a null config, which works only where the
  // driver allows contexts without one; otherwise the result is EGL_NO_CONTEXT.
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) config = nullptr;
  return eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
}

}  // namespace

TMovieGLView::TMovieGLView(const ui::Rect& frame) { setFrame(frame); }

std::shared_ptr<TMovieGLView> TMovieGLView::create(const ui::Rect& frame, int decoderWidth, int decoderheight,
                                                   std::unique_ptr<TMovieGLRenderer> renderer) {
  // The constructor is private, so std::make_shared cannot reach it. When setUp() fails, dropping
  // this pointer runs the destructor, which releases whatever had been made by then.
  std::shared_ptr<TMovieGLView> view(new TMovieGLView(frame));
  if (!view->setUp(decoderWidth, decoderheight, std::move(renderer))) return nullptr;
  return view;
}

bool TMovieGLView::setUp(int width, int height, std::unique_ptr<TMovieGLRenderer> renderer) {
  decoderWidth = width;
  decoderheight = height;
  _renderer = renderer ? std::move(renderer) : std::make_unique<TMovieGLRenderer_YUV>();
  setOpaque(true);

  display_ = sharedDisplay();
  _context = createContext(display_);
  if (_context == EGL_NO_CONTEXT || !makeCurrent()) {
    std::fprintf(stderr, "failed to setup EAGLContext\n");
    return false;
  }
  glGenFramebuffers(1, &_framebuffer);
  glGenRenderbuffers(1, &_renderbuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, _renderbuffer);
  // Works on the bound renderbuffer, so the bind above must come first. A frame with no area gets
  // storage of size zero, which makes the framebuffer incomplete, and create() returns null.
  allocateBacking();
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _renderbuffer);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::fprintf(stderr, "failed to make complete framebuffer object %x\n", status);
    return false;
  }
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    std::fprintf(stderr, "failed to setup GL %x\n", error);
    return false;
  }
  if (!loadShaders()) return false;
  const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  std::copy(quad, quad + 8, _vertices);
  std::fprintf(stderr, "OK setup GL\n");
  return true;
}

TMovieGLView::~TMovieGLView() {
  // GL objects are generated only after a context exists, so without one there is nothing to
  // delete.
  if (_context == EGL_NO_CONTEXT) return;
  makeCurrent();  // the renderer's textures and the buffers belong to this context
  _renderer.reset();
  if (_framebuffer) glDeleteFramebuffers(1, &_framebuffer);
  if (_renderbuffer) glDeleteRenderbuffers(1, &_renderbuffer);
  if (_program) glDeleteProgram(_program);
  // Destroying a context that is still current only marks it for deletion, so it is released from
  // this thread first.
  if (eglGetCurrentContext() == _context) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display_, _context);
}

// The context is current per thread and has no surface at all; drawing therefore has to go to a
// bound framebuffer object.
bool TMovieGLView::makeCurrent() const {
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, _context) == EGL_TRUE;
}

void TMovieGLView::allocateBacking() {
  // The backing is the view's size in pixels, as a layer's drawable would be.
  const double scale = ui::Screen::main().scale();
  // Bounds of 320 x 240 at scale 2 give 640 x 480. Negative sizes become 0.
  const GLsizei w = static_cast<GLsizei>(std::lround(std::max(0.0, bounds().width() * scale)));
  const GLsizei h = static_cast<GLsizei>(std::lround(std::max(0.0, bounds().height() * scale)));
  GLint limit = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limit);
  // A side above the limit would be a GL error and leave the storage unchanged, hence the clamp.
  // The size is then read back, so that viewport and pixel reads match what was really allocated.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, std::min(w, limit), std::min(h, limit));
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &_backingWidth);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &_backingHeight);
}

bool TMovieGLView::loadShaders() {
  bool result = false;
  _program = glCreateProgram();
  const GLuint vertShader = compileShader(GL_VERTEX_SHADER, kVertexShader);
  GLuint fragShader = 0;
  if (vertShader) fragShader = compileShader(GL_FRAGMENT_SHADER, _renderer->fragmentShader());
  if (vertShader && fragShader) {
    glAttachShader(_program, vertShader);
    glAttachShader(_program, fragShader);
    // Attribute bindings take effect only at link time, so they must precede glLinkProgram.
    glBindAttribLocation(_program, kAttributeVertex, "position");
    glBindAttribLocation(_program, kAttributeTexCoord, "texcoord");
    glLinkProgram(_program);
    GLint status = 0;
    glGetProgramiv(_program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
      std::fprintf(stderr, "Failed to link program %d\n", static_cast<int>(_program));
    } else {
      result = validateProgram(_program);
      _uniformMatrix = glGetUniformLocation(_program, "modelViewProjectionMatrix");
      _renderer->resolveUniforms(_program);
    }
  }
  // A shader attached to the program is only flagged here and lives on until the program is
  // deleted.
  if (vertShader) glDeleteShader(vertShader);
  if (fragShader) glDeleteShader(fragShader);
  if (result) {
    std::fprintf(stderr, "OK setup GL programm\n");
  } else {
    glDeleteProgram(_program);
    // Zero tells the destructor that there is no program left to delete.
    _program = 0;
  }
  return result;
}

void TMovieGLView::updateVertices() {
  // A missing size would mean a division by zero below; the previous corners stay in place
  // instead.
  if (decoderWidth <= 0 || decoderheight <= 0 || _backingWidth <= 0 || _backingHeight <= 0) return;
  const bool fit = contentMode() == ui::ContentMode::ScaleAspectFit;
  const float dH = static_cast<float>(_backingHeight) / decoderheight;
  const float dW = static_cast<float>(_backingWidth) / decoderWidth;
  // For a 640 x 360 frame on a 320 x 320 backing, dH is 0.889 and dW is 0.5. Fit takes 0.5, giving
  // w = 1 and h = 0.5625, so bars remain above and below. Fill takes 0.889, giving w = 1.778 and h
  // = 1, so the sides are clipped.
  const float d = fit ? std::min(dH, dW) : std::max(dH, dW);
  const float w = decoderWidth * d / _backingWidth;
  const float h = decoderheight * d / _backingHeight;
  const float corners[8] = {-w, -h, w, -h, -w, h, w, h};
  std::copy(corners, corners + 8, _vertices);
}

void TMovieGLView::render(const TVideoFrame* frame) {
  updateVertices();
  if (!makeCurrent()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  glViewport(0, 0, _backingWidth, _backingHeight);
  glClearColor(0, 0, 0, 1);
  // The clear also supplies the black bars around a fitted frame, and is the whole picture when
  // prepareRender() returns false.
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(_program);
  if (frame) _renderer->setFrame(*frame);
  if (_renderer->prepareRender()) {
    GLfloat modelviewProj[16];
    mat4f_LoadOrtho(-1, 1, -1, 1, -1, 1, modelviewProj);
    glUniformMatrix4fv(_uniformMatrix, 1, GL_FALSE, modelviewProj);
    // These are client-side arrays: GL reads the memory at the draw call, so it must still be
    // alive then.
    glVertexAttribPointer(kAttributeVertex, 2, GL_FLOAT, GL_FALSE, 0, _vertices);
    glEnableVertexAttribArray(kAttributeVertex);
    glVertexAttribPointer(kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
    glEnableVertexAttribArray(kAttributeTexCoord);
    // The strip joins corners 0, 1, 2 and 1, 2, 3 into the quad, which relies on the corner order
    // of _vertices.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, _renderbuffer);
  present();
}

void TMovieGLView::present() {
  if (_backingWidth <= 0 || _backingHeight <= 0) {
    // With no backing there are no pixels to read, and an empty image keeps draw() from showing an
    // outdated one.
    presented_ = {};
    setNeedsDisplay();
    return;
  }
  const size_t w = static_cast<size_t>(_backingWidth), h = static_cast<size_t>(_backingHeight);
  readBack_.resize(w * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, _backingWidth, _backingHeight, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
  // GL's rows run bottom-up; the picture's run top-down.
  std::vector<uint8_t> rgb(w * h * 3);
  for (size_t y = 0; y < h; ++y) {
    // With h = 3, output row 0 comes from GL row 2 and output row 2 from GL row 0. Alpha is
    // dropped on the way.
    const uint8_t* src = readBack_.data() + (h - 1 - y) * w * 4;
    uint8_t* dst = rgb.data() + y * w * 3;
    for (size_t x = 0; x < w; ++x, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  presented_ = ui::Image::fromRGB24(_backingWidth, _backingHeight, w * 3, rgb.data(), ui::Screen::main().scale());
  setNeedsDisplay();
}

void TMovieGLView::layoutSubviews() {
  ui::View::layoutSubviews();
  if (!makeCurrent()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, _renderbuffer);
  // The framebuffer keeps its attachment because the renderbuffer name is unchanged. New storage
  // has undefined contents, which is why the method ends in a redraw.
  allocateBacking();
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE)
    std::fprintf(stderr, "OK setup GL framebuffer %d:%d\n", _backingWidth, _backingHeight);
  else std::fprintf(stderr, "failed to make complete framebuffer object %x\n", status);
  updateVertices();
  render(nullptr);
}

void TMovieGLView::setContentMode(ui::ContentMode mode) {
  ui::View::setContentMode(mode);
  updateVertices();
  // Without a frame only the corners change.
  if (hasFrame()) render(nullptr);
}

void TMovieGLView::draw(ui::DrawingContext& context, const ui::Rect& rect) {
  ui::View::draw(context, rect);
  if (presented_) context.drawImage(presented_, bounds());
}

}  // namespace playerui
