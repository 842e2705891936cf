// The frame view's renderers: each supplies its fragment shader, finds its samplers in the
// linked program, uploads a frame into textures and binds them for the draw (packed RGB, or
// planar YUV converted to RGB in the shader).
#pragma once

#include <GLES2/gl2.h>

#include "playerui/gl/MovieFrames.h"

namespace playerui {

class TMovieGLRenderer {
 public:
  virtual ~TMovieGLRenderer() = default;
  // A frame was uploaded (the first texture exists).
  virtual bool isValid() const = 0;
  virtual const char* fragmentShader() const = 0;
  virtual void resolveUniforms(GLuint program) = 0;
  // Uploads frame (a frame of another format, or one whose buffers are shorter than its sizes
  // need, is refused with a diagnostic and leaves the textures as they were).
  virtual void setFrame(const TVideoFrame& frame) = 0;
  // Binds the textures and samplers; false while there is nothing to draw.
  virtual bool prepareRender() = 0;
};

class TMovieGLRenderer_RGB : public TMovieGLRenderer {
 public:
  TMovieGLRenderer_RGB() = default;
  ~TMovieGLRenderer_RGB() override;
  TMovieGLRenderer_RGB(const TMovieGLRenderer_RGB&) = delete;
  TMovieGLRenderer_RGB& operator=(const TMovieGLRenderer_RGB&) = delete;

  bool isValid() const override { return _texture != 0; }
  const char* fragmentShader() const override;
  void resolveUniforms(GLuint program) override;
  void setFrame(const TVideoFrame& frame) override;
  bool prepareRender() override;

 private:
  GLint _uniformSampler = -1;
  GLuint _texture = 0;
};

class TMovieGLRenderer_YUV : public TMovieGLRenderer {
 public:
  TMovieGLRenderer_YUV() = default;
  ~TMovieGLRenderer_YUV() override;
  TMovieGLRenderer_YUV(const TMovieGLRenderer_YUV&) = delete;
  TMovieGLRenderer_YUV& operator=(const TMovieGLRenderer_YUV&) = delete;

  bool isValid() const override { return _textures[0] != 0; }
  const char* fragmentShader() const override;
  void resolveUniforms(GLuint program) override;
  void setFrame(const TVideoFrame& frame) override;
  bool prepareRender() override;

 private:
  GLint _uniformSamplers[3] = {-1, -1, -1};
  GLuint _textures[3] = {0, 0, 0};
};

}  // namespace playerui
