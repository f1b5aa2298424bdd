// The upload of a local file that a LOAD DATA LOCAL INFILE statement makes
// the server ask for. A request is honoured only when the statement this
// client just sent names that very file: otherwise a server (or anyone in
// the middle of a clear connection) could read any file of this machine by
// answering an ordinary statement with a file request.
#include <cctype>
#include <vector>

#include "files.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlEngine_Operation.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {


class TStatementLexer {
 public:
  // `charset`: the set the server reads the statement in (null: one byte a
  // character), whose characters are taken whole, as its lexer takes them.
  TStatementLexer(const std::string& text, const TMysqlCharset* charset) : FText(text), FCharset(charset) {}

  // The next word, upper-cased; empty when the next token is no word.
  std::string Word() {
    SkipBlanks();
    std::string word;
    while (FPos < FText.size() &&
           (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_'))
      word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(FText[FPos++]))));
    return word;
  }

  // A quoted string read both ways: with backslash escapes undone, and as
  // written (a server whose sql_mode has NO_BACKSLASH_ESCAPES reads it so).
  // Each reading is kept only when its closing quote was found.
  void Literal(std::vector<std::string>& readings) {
    SkipBlanks();
    if (FPos >= FText.size() || (FText[FPos] != '\'' && FText[FPos] != '"')) return;
    for (bool escapes : {true, false}) {
      std::string text;
      if (ReadLiteral(FPos, escapes, text)) readings.push_back(text);
    }
  }

 private:
  void SkipBlanks() {
    for (;;) {
      while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      if (FText.compare(FPos, 2, "/*") == 0) {
        size_t close = FText.find("*/", FPos + 2);
        FPos = close == std::string::npos ? FText.size() : close + 2;
      } else if (FText.compare(FPos, 1, "#") == 0 || FText.compare(FPos, 3, "-- ") == 0) {
        size_t eol = FText.find('\n', FPos);
        FPos = eol == std::string::npos ? FText.size() : eol + 1;
      } else {
        return;
      }
    }
  }

  bool ReadLiteral(size_t at, bool escapes, std::string& out) const {
    const char quote = FText[at];
    const auto* begin = reinterpret_cast<const uint8_t*>(FText.data());
    out.clear();
    for (size_t i = at + 1; i < FText.size(); ++i) {
      const size_t step = LexerStep(FCharset, begin + i, begin + FText.size());
      if (step > 1) {
        out.append(FText, i, step);
        i += step - 1;
        continue;
      }
      const char c = FText[i];
      if (c == quote) {
        if (i + 1 < FText.size() && FText[i + 1] == quote) {
          out.push_back(quote);
          ++i;
          continue;
        }
        return true;
      }
      if (escapes && c == '\\' && i + 1 < FText.size()) {
        out += Unescape(FText[++i]);
        continue;
      }
      out.push_back(c);
    }
    return false;  // no closing quote
  }

  static std::string Unescape(char c) {
    switch (c) {
      case '0': return std::string(1, '\0');
      case 'b': return "\b";
      case 'n': return "\n";
      case 'r': return "\r";
      case 't': return "\t";
      case 'Z': return "\x1A";
      case '%': return "\\%";
      case '_': return "\\_";
      default: return std::string(1, c);
    }
  }

  const std::string& FText;
  const TMysqlCharset* FCharset;
  size_t FPos = 0;
};

}  // namespace

bool TMysqlClient::LocalFileAllowed(const std::string& fileName) const {
  if (FLastStatement == nullptr) return false;
  TStatementLexer lexer(*FLastStatement, FEscapeCharset);
  if (lexer.Word() != "LOAD") return false;
  const std::string kind = lexer.Word();
  if (kind != "DATA" && kind != "XML") return false;
  std::string word = lexer.Word();
  while (word == "LOW_PRIORITY" || word == "CONCURRENT") word = lexer.Word();
  if (word != "LOCAL" || lexer.Word() != "INFILE") return false;
  std::vector<std::string> readings;
  lexer.Literal(readings);
  for (const std::string& reading : readings)
    if (reading == fileName) return true;
  return false;
}

// A refused request gets an empty upload (when the connection is still
// open), so that the server ends the statement; the query fails with 2051.
int32_t TMysqlClient::RefuseFile(const std::string& fileName, const char* why) {
  FNet->WritePacket(nullptr, 0);
  FNet->Flush();
  FNet->SetError(WcLocalFileRefused, "Refused to send file '" + fileName + "': " + why);
  return -1;
}

// Opens the file a request asks for, when the statement named it: the
// file, or InvalidFile with the error set (2051 refused, 2052 not found).
platform::TFileHandle TMysqlClient::OpenRequestedFile(const std::string& fileName, bool& refused) {
  refused = !LocalFileAllowed(fileName);
  if (refused) {
    FNet->SetError(WcLocalFileRefused, "Refused to send file '" + fileName +
                                           "': the statement does not name it as its LOCAL INFILE");
    return platform::InvalidFile;
  }
  int error = 0;
  platform::TFileHandle file = platform::OpenForReading(fileName, error);
  if (file == platform::InvalidFile) {
    FNet->SetError(WcLocalFileNotFound,
                   FormatError("File '%s' not found (Errcode: %d)", fileName.c_str(), error));
  }
  return file;
}

void TMysqlClient::SetFileReadError(const std::string& fileName, int error) {
  FNet->SetError(WcLocalFileReadError,
                 FormatError("Error reading file '%s' (Errcode: %d)", fileName.c_str(), error));
}

int32_t TMysqlClient::SendFileToServer(const std::string& fileName) {
  const auto sendEnd = [this] {
    FNet->WritePacket(nullptr, 0);
    FNet->Flush();
  };
  std::vector<uint8_t> chunk(UploadChunk);  // before the file is open: it may fail
  bool refused = false;
  platform::TFileHandle file = OpenRequestedFile(fileName, refused);
  if (file == platform::InvalidFile) {
    sendEnd();
    return -1;
  }
  int readError = 0;
  bool readFailed = false;
  for (;;) {
    const long n = platform::ReadFileBlock(file, chunk.data(), chunk.size(), readError);
    if (n < 0) readFailed = true;
    if (n <= 0) break;
    if (FNet->WritePacket(chunk.data(), static_cast<uint32_t>(n)) != 0) {
      SetClientError(CrServerLost);
      platform::CloseFile(file);
      return -1;
    }
  }
  platform::CloseFile(file);
  if (FNet->WritePacket(nullptr, 0) != 0 || FNet->Flush() != 0) {
    SetClientError(CrServerLost);
    return -1;
  }
  if (readFailed) {
    SetFileReadError(fileName, readError);
    return -1;
  }
  return 0;
}

}  // namespace wirecask
