// The settings and account screens' pictures: the navigation titles (the login and registration
// titles in the default, spring and night looks), the radio buttons of every look, the account
// buttons, the logout panel's buttons, the result panel's pictures and the rows' arrow.
#include "ArtKit.h"

namespace vexo::art {

namespace {

Painter radio(bool selected, Color ink, Color ring) {
  return [selected, ink, ring](DrawingContext& c, Size s) {
    const Rect outer(2, 2, s.width - 4, s.height - 4);
    c.setFillColor(Color::white());
    c.fillEllipse(outer);
    c.setStrokeColor(ring);
    c.setLineWidth(1.5);
    c.beginPath();
    c.addEllipse(outer);
    c.strokePath();
    if (!selected) return;
    c.setFillColor(ink);
    c.fillEllipse(Rect(s.width * 0.3, s.height * 0.3, s.width * 0.4, s.height * 0.4));
  };
}

Painter face(Color top, Color bottom, Color border) {
  return [top, bottom, border](DrawingContext& c, Size s) { buttonFace(c, s, top, bottom, border); };
}

// The result panel's pictures: a tick in green or a cross in red, in a ring.
Painter resultMark(bool success) {
  return [success](DrawingContext& c, Size s) {
    const Color ink = success ? Color::rgb255(86, 141, 67) : brandRed();
    c.setStrokeColor(ink);
    c.setLineWidth(3);
    c.beginPath();
    c.addEllipse(Rect(2, 2, s.width - 4, s.height - 4));
    c.strokePath();
    if (success) {
      checkMark(c, Rect(s.width * 0.28, s.height * 0.32, s.width * 0.44, s.height * 0.36));
      return;
    }
    c.beginPath();
    c.moveTo(s.width * 0.33, s.height * 0.33);
    c.lineTo(s.width * 0.67, s.height * 0.67);
    c.moveTo(s.width * 0.67, s.height * 0.33);
    c.lineTo(s.width * 0.33, s.height * 0.67);
    c.strokePath();
  };
}

Painter rowArrow(Color ink) {
  return [ink](DrawingContext& c, Size s) {
    c.setStrokeColor(ink);
    c.setLineWidth(2);
    chevron(c, Rect(s.width * 0.25, s.height * 0.15, s.width * 0.5, s.height * 0.7), 'r');
  };
}

}  // namespace

void addSettingsArt(Pictures& out) {
  const Color spring = Color::rgb255(236, 255, 190);
  const Color night = Color::gray(0.8);
  out.push_back(titlePicture("login-title", "用户登录"));
  out.push_back(titlePicture("login-title-spring", "用户登录", spring));
  out.push_back(titlePicture("login-title-night", "用户登录", night));
  out.push_back(titlePicture("register-title", "用户注册"));
  out.push_back(titlePicture("register-title-spring", "用户注册", spring));
  out.push_back(titlePicture("register-title-night", "用户注册", night));
  out.push_back(titlePicture("more-title", "更多"));
  out.push_back(titlePicture("noautolock-title", "防止锁屏"));
  out.push_back(titlePicture("inforcue-title", "设置消息提示"));
  out.push_back(titlePicture("shake-title", "摇一摇动作"));
  out.push_back(titlePicture("advice-title", "意见反馈"));
  out.push_back(titlePicture("about-title", "关于"));

  out.push_back({"radioNormal", {25, 25}, radio(false, brandRed(), Color::gray(0.6))});
  out.push_back({"radioNormalNight", {25, 25}, radio(false, nightGray(), Color::gray(0.35))});
  out.push_back({"radioSelect", {25, 25}, radio(true, brandRed(), brandRed())});
  out.push_back({"radioSelectSpring", {25, 25}, radio(true, springGreen(), springGreen())});
  out.push_back({"radioSelectNight", {25, 25}, radio(true, nightGray(), nightGray())});

  // The account screens' buttons, stretched with a left cap of 5 points.
  out.push_back({"clientCenterbtnBG", {280, 40}, face(Color::gray(0.99), Color::gray(0.9), Color::gray(0.7))});
  // The logout confirmation's two buttons.
  out.push_back(
      {"play-atonce", {100, 34}, face(Color::rgb255(255, 206, 84), orangeAccent(), Color::rgb255(190, 110, 20))});
  out.push_back({"other-btn", {100, 34}, face(Color::gray(0.99), Color::gray(0.85), Color::gray(0.6))});
  out.push_back({"success", {40, 40}, resultMark(true)});
  out.push_back({"fail", {40, 40}, resultMark(false)});

  // The settings rows' arrow.
  out.push_back({"indictorBG", {10, 15}, rowArrow(Color::gray(0.55))});
  out.push_back({"indictorSelectBG", {10, 15}, rowArrow(brandRed())});
}

}  // namespace vexo::art
