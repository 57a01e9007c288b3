// The PDF object model of the PDF writer (module pdfobjects): the nine object
// kinds and their text forms. Every object may become an indirect object of
// a document: then it has a number (its 1-based place in the document's
// object list) and the offset at which it was last written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TLXStream;

class TLXPDFObject {
 public:
  virtual ~TLXPDFObject() = default;
  int32_t Number = 0;  // 0 until added to a document's object list
  int32_t Offset = 0;  // stream position of the last write
  // 1 for an object that several others refer to (the resources dictionary);
  // containers own their children either way, references only name numbers.
  uint8_t Shared = 0;

  // Records the offset and writes the object's text.
  void WriteToStream(TLXStream& stream);
  // The object's text.
  std::string Text() const;

 protected:
  virtual void AppendText(std::string& out) const = 0;
  friend class TLXPDFArrayObject;
  friend class TLXPDFDictionaryObject;
};

using TLXPDFObjectPtr = std::unique_ptr<TLXPDFObject>;

// "3 0 R"
class TLXPDFRefObject : public TLXPDFObject {
 public:
  TLXPDFRefObject(int32_t number, int32_t generation = 0) : RefNumber(number), Generation(generation) {}
  int32_t RefNumber;
  int32_t Generation;

 protected:
  void AppendText(std::string& out) const override;
};

class TLXPDFBooleanObject : public TLXPDFObject {
 public:
  explicit TLXPDFBooleanObject(bool value) : Value(value ? 1 : 0) {}
  uint8_t Value;

 protected:
  void AppendText(std::string& out) const override;
};

// Integers without a decimal point; other values with at most six decimals.
class TLXPDFNumericObject : public TLXPDFObject {
 public:
  explicit TLXPDFNumericObject(double value) : Value(value) {}
  double Value;

 protected:
  void AppendText(std::string& out) const override;
};

// A literal string "(...)" with \b \t \n \f \r \( \) \\ escaped and other
// control bytes as octal escapes. Text with bytes above 0x7E is UTF-8 to
// readers of this model: it is written as UTF-16BE with a byte-order mark in
// hexadecimal form (<FEFF...>), the only form viewers show as that text
// (invalid UTF-8 bytes count as Latin-1 characters).
class TLXPDFStringObject : public TLXPDFObject {
 public:
  explicit TLXPDFStringObject(std::string text) : Text_(std::move(text)) {}
  const std::string& Value() const { return Text_; }

 protected:
  void AppendText(std::string& out) const override;

 private:
  std::string Text_;
};

// "/" + name; bytes outside 0x21..0x7E, "#" and the delimiters ( ) < > [ ] { } / %
// as "#" and two upper-case hexadecimal digits.
class TLXPDFNameObject : public TLXPDFObject {
 public:
  explicit TLXPDFNameObject(std::string text) : Name(std::move(text)) {}
  std::string Name;

 protected:
  void AppendText(std::string& out) const override;
};

// "[a b ]"
class TLXPDFArrayObject : public TLXPDFObject {
 public:
  TLXPDFObject* Add(TLXPDFObjectPtr item);
  int Count() const { return static_cast<int>(items_.size()); }
  TLXPDFObject* Item(int i) const { return items_[static_cast<size_t>(i)].get(); }

 protected:
  void AppendText(std::string& out) const override;

 private:
  std::vector<TLXPDFObjectPtr> items_;
};

// "<< /Key value LF ... >>", entries in insertion order, keys as they are.
class TLXPDFDictionaryObject : public TLXPDFObject {
 public:
  TLXPDFObject* Add(const std::string& key, TLXPDFObjectPtr value);
  // Inserts the entry at position index (0 = first).
  TLXPDFObject* Insert(int index, const std::string& key, TLXPDFObjectPtr value);
  // The value of key, or null.
  TLXPDFObject* Find(const std::string& key) const;
  // Replaces the value of an existing key (adds the entry when there is none).
  void Set(const std::string& key, TLXPDFObjectPtr value);
  int Count() const { return static_cast<int>(entries_.size()); }
  const std::string& Key(int i) const { return entries_[static_cast<size_t>(i)].first; }

 protected:
  void AppendText(std::string& out) const override;

 private:
  std::vector<std::pair<std::string, TLXPDFObjectPtr>> entries_;
};

// A dictionary (created with "Length" 0, set to the data's length when
// written), LF, "stream" LF, the data, LF, "endstream".
class TLXPDFStreamObject : public TLXPDFObject {
 public:
  TLXPDFStreamObject();
  TLXPDFDictionaryObject Dictionary;
  std::vector<uint8_t> Data;

 protected:
  void AppendText(std::string& out) const override;
};

// Shorthands for building dictionaries.
inline TLXPDFObjectPtr PdfName(std::string name) { return std::make_unique<TLXPDFNameObject>(std::move(name)); }
inline TLXPDFObjectPtr PdfNumber(double v) { return std::make_unique<TLXPDFNumericObject>(v); }
inline TLXPDFObjectPtr PdfBool(bool v) { return std::make_unique<TLXPDFBooleanObject>(v); }
inline TLXPDFObjectPtr PdfRef(int32_t number) { return std::make_unique<TLXPDFRefObject>(number); }
inline TLXPDFObjectPtr PdfString(std::string text) { return std::make_unique<TLXPDFStringObject>(std::move(text)); }
