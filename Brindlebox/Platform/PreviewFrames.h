#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <cstring>
#include <optional>

namespace bx {

// What the preview helper sends back: raw pixels, one frame per picture
// (an image, or one PDF page): "BXPF", width and height as big-endian 32-bit
// numbers, then width × height × 4 bytes of premultiplied ARGB32, the form a
// pixmap is drawn from, so the GUI thread converts nothing. Raw on purpose:
// the application copies pixels and never runs a decoder on what a process
// that read a hostile file produced.
struct PreviewFrames {
  static constexpr qint64 maxInputBytes = 64ll * 1024 * 1024;
  static constexpr qint64 maxOutputBytes = 128ll * 1024 * 1024;
  static constexpr int maxSide = 4096;
  static constexpr int maxPages = 50;
  static constexpr qint64 maxSourcePixels = 64ll * 1000 * 1000;
  static constexpr int allocationLimitMB = 256;
  static constexpr int headerBytes = 12;

  // One request and its answer, each a frame: its length (8 bytes, little
  // endian), then the fields. The request: its number (8 bytes), what the
  // file is (1 byte), the width to draw PDF pages at (4 bytes), then the
  // file. The answer: the request's number, a status, then the pictures'
  // frames. The application takes no answer that is not the one to the
  // request it sent, and no answer longer than that request can produce.
  enum class Kind : quint8 { image = 1, pdf = 2 };
  enum class Status : quint8 { pictures = 0, undecodable = 1 };
  static constexpr int lengthBytes = 8;
  static constexpr int requestHeadBytes = 13;
  static constexpr int answerHeadBytes = 9;

  static QByteArray request(quint64 number, Kind kind, int width, const QByteArray& file) {
    QByteArray out(lengthBytes + requestHeadBytes, Qt::Uninitialized);
    qToLittleEndian<quint64>(quint64(requestHeadBytes + file.size()), out.data());
    qToLittleEndian<quint64>(number, out.data() + lengthBytes);
    out[lengthBytes + 8] = char(kind);
    qToLittleEndian<quint32>(quint32(width), out.data() + lengthBytes + 9);
    return out + file;
  }
  struct Request {
    quint64 number = 0;
    Kind kind = Kind::image;
    int width = 0;
    QByteArray file;
  };
  // The request in a frame's body, or nothing for one that is not well formed.
  static std::optional<Request> parseRequest(const QByteArray& body) {
    if (body.size() < requestHeadBytes || body.size() - requestHeadBytes > maxInputBytes) return std::nullopt;
    Request r;
    r.number = qFromLittleEndian<quint64>(body.constData());
    const auto kind = quint8(body[8]);
    if (kind != quint8(Kind::image) && kind != quint8(Kind::pdf)) return std::nullopt;
    r.kind = Kind(kind);
    const quint32 width = qFromLittleEndian<quint32>(body.constData() + 9);
    if (width < 16 || width > quint32(maxSide)) return std::nullopt;
    r.width = int(width);
    r.file = body.mid(requestHeadBytes);
    return r;
  }

  static QByteArray answer(quint64 number, Status status, const QByteArray& frames = {}) {
    QByteArray out(lengthBytes + answerHeadBytes, Qt::Uninitialized);
    qToLittleEndian<quint64>(quint64(answerHeadBytes + frames.size()), out.data());
    qToLittleEndian<quint64>(number, out.data() + lengthBytes);
    out[lengthBytes + 8] = char(status);
    return out + frames;
  }
  static quint64 frameLength(const char* header) { return qFromLittleEndian<quint64>(header); }
  // The longest body an honest answer to a request for `kind` can have: one
  // picture no larger than the largest side, or pages up to the budget.
  static quint64 maxAnswerBytes(Kind kind) {
    const quint64 frames = kind == Kind::image ? quint64(headerBytes) + quint64(maxSide) * maxSide * 4
                                               : quint64(maxOutputBytes);
    return answerHeadBytes + frames;
  }

  static QByteArray encode(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QByteArray out(headerBytes, Qt::Uninitialized);
    std::memcpy(out.data(), "BXPF", 4);
    qToBigEndian<quint32>(quint32(image.width()), out.data() + 4);
    qToBigEndian<quint32>(quint32(image.height()), out.data() + 8);
    const qsizetype row = qsizetype(image.width()) * 4;
    out.reserve(headerBytes + row * image.height());
    for (int y = 0; y < image.height(); ++y) out.append(reinterpret_cast<const char*>(image.constScanLine(y)), row);
    return out;
  }

  // The pictures in `bytes`, or nothing when any frame is malformed.
  static std::optional<QList<QImage>> decode(const QByteArray& bytes) {
    QList<QImage> out;
    qsizetype at = 0;
    while (at < bytes.size()) {
      if (bytes.size() - at < headerBytes || std::memcmp(bytes.constData() + at, "BXPF", 4) != 0) return std::nullopt;
      const quint32 w = qFromBigEndian<quint32>(bytes.constData() + at + 4);
      const quint32 h = qFromBigEndian<quint32>(bytes.constData() + at + 8);
      if (w == 0 || h == 0 || w > quint32(maxSide) || h > quint32(maxSide)) return std::nullopt;
      const qsizetype row = qsizetype(w) * 4;
      const qsizetype size = row * qsizetype(h);
      at += headerBytes;
      if (bytes.size() - at < size) return std::nullopt;
      QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
      if (image.isNull()) return std::nullopt;
      for (quint32 y = 0; y < h; ++y) std::memcpy(image.scanLine(int(y)), bytes.constData() + at + row * y, size_t(row));
      out << image;
      at += size;
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
  }
};

} // namespace bx
