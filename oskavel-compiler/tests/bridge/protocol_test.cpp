// The compiler protocol on hand-written bytes: golden requests, response
// readers (extra fields, bad UTF-8, packed and single counts, oneof rules),
// and the texts of the bridge's error.
#include "oskavel-compiler/src/bridge/protocol.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "npu-utils/tests/hex_bytes.h"
#include "oskavel-compiler/src/bridge/bridge_error.h"

namespace oskavel_compiler {
namespace {

using npu_utils::testing::hex;

// 0A is field 1 with a length-delimited value, and 00 its length: an empty message still has to be
// written, since its presence names the request.
TEST(Request, GetVersionIsTwoBytes) {
  EXPECT_EQ(encode_request(GetVersionRequest{}), hex("0A 00"));
}

TEST(Request, DefaultCompileOfOneModel) {
  const std::vector<std::uint8_t> model = {0x61, 0x62, 0x63};
  CompileRequest c;
  c.settings = CompileSettings::defaults();
  c.models.push_back(model);
  c.settings_flag = false;
  const BridgeRequest r = c;
  const auto bytes = encode_request(r);
  // 12 10 opens field 2 with 16 bytes. 0A 07 holds the settings: the target "enf" and field 15 set
  // to 1. 22 03 is the model "abc", and 28 00 the flag, written although it is false.
  EXPECT_EQ(bytes, hex("12 10 0A 07 0A 03 65 6E 66 78 01 22 03 61 62 63 28 00"));
  // The size worked out ahead must agree with the bytes really written.
  EXPECT_EQ(encoded_request_size(r), bytes.size());
}

TEST(Request, SettingsFieldsAsWritten) {
  struct Case {
    const char* name;
    CompileSettings settings;
    const char* body;
  };
  // A text that is set but empty is not the same as an absent one: it is written as 0A 00, where
  // the absent one leaves no bytes.
  CompileSettings empty_target;
  empty_target.target_ir = "";
  // The second of the choices for fields 16 to 18 is field 17. Its tag, 17 * 8 + 2 = 138, no
  // longer fits into one varint byte and becomes 8A 01.
  CompileSettings second;
  second.choice_16_18 = SettingsChoice{SettingsChoice::Second{}};
  CompileSettings texts;
  texts.choice_19_21 = SettingsChoice{std::string("x")};
  texts.option_23 = "y";
  // 300 is AC 02 as a varint: 0x2C plus 2 * 128. The false and the zero are written too, because a
  // field that is set goes out whatever its value.
  CompileSettings numbers;
  numbers.batch_size = 300;
  numbers.option_5 = false;
  numbers.option_11 = 0;
  const Case cases[] = {
      {"absent", CompileSettings{}, ""},
      {"empty target", empty_target, "0A 00"},
      {"second choice", second, "8A 01 00"},
      {"text choice and 23", texts, "AA 01 01 78 BA 01 01 79"},
      {"numbers at zero still written", numbers, "20 AC 02 28 00 58 00"},
  };
  for (const Case& c : cases) {
    CompileRequest req;
    req.settings = c.settings;
    const auto body = hex(c.body);
    // Puts the frame around the settings' bytes: field 2 for the compile, field 1 for the
    // settings. One byte per length is enough only while the body stays under 126 bytes. The flag
    // is left unset, so no 28 follows.
    std::vector<std::uint8_t> want = {0x12, static_cast<std::uint8_t>(body.size() + 2), 0x0A,
                                      static_cast<std::uint8_t>(body.size())};
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(encode_request(req), want) << c.name;
  }
}

TEST(Request, ConfigTextsAndModelsInOrder) {
  const std::vector<std::uint8_t> a = {1}, b = {2, 3};
  CompileRequest c;
  c.compiler_config = "k: v\n";
  c.extra_config = "";
  c.models = {a, b};
  c.settings_flag = true;
  // The settings were never set, so no 0A field opens the body, while the empty extra
  // configuration was set and appears as 1A 00. The 0A here is the newline of "k: v\n". The two
  // models follow in the order given.
  EXPECT_EQ(encode_request(c), hex("12 12 12 05 6B 3A 20 76 0A 1A 00 22 01 01 22 02 02 03 28 01"));

  // In pieces: the same bytes, the models' own viewed where they are, and
  // an empty model's none.
  const std::vector<std::uint8_t> none;
  c.models = {a, none, b};
  const EncodedRequest in_pieces = encode_request_in_pieces(c);
  std::vector<std::uint8_t> joined;
  for (const auto& piece : in_pieces.pieces())
    joined.insert(joined.end(), piece.begin(), piece.end());
  EXPECT_EQ(joined, encode_request(c));
  EXPECT_EQ(in_pieces.size(), joined.size());
  // The five are the bytes up to the first model's data, that model, the headers of the empty and
  // the last model together, the last model, and the flag.
  ASSERT_EQ(in_pieces.pieces().size(), 5u);
  // Equal addresses show that the model bytes are viewed and not copied, so the models must
  // outlive the encoded request.
  EXPECT_EQ(in_pieces.pieces()[1].data(), a.data());
  EXPECT_EQ(in_pieces.pieces()[3].data(), b.data());
  EXPECT_EQ(in_pieces.pieces()[3].size(), 2u);
  const EncodedRequest version = encode_request_in_pieces(GetVersionRequest{});
  ASSERT_EQ(version.pieces().size(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(version.pieces()[0].begin(), version.pieces()[0].end()),
            hex("0A 00"));
}

TEST(VersionResponse, ReadsTextsAndSkipsExtras) {
  const GetVersionResponse want{"0.10.0", "f8f05c8ea", "t"};
  const char* inputs[] = {
      "0A 06 30 2E 31 30 2E 30 12 09 66 38 66 30 35 63 38 65 61 1A 01 74",
      // Extra field 4 as a varint and as a length-delimited value.
      "20 05 0A 06 30 2E 31 30 2E 30 12 09 66 38 66 30 35 63 38 65 61 1A 01 74",
      "0A 06 30 2E 31 30 2E 30 22 02 01 02 12 09 66 38 66 30 35 63 38 65 61 1A 01 74",
  };
  for (const char* in : inputs) {
    auto got = decode_get_version_response(hex(in));
    ASSERT_TRUE(got) << in << ": " << got.error().to_string();
    EXPECT_EQ(*got, want) << in;
  }
  // No bytes at all decode to a response with every text empty.
  EXPECT_EQ(*decode_get_version_response({}), GetVersionResponse{});
  EXPECT_EQ(to_string(want), "0.10.0 (rev: f8f05c8ea built_at: t)");
}

TEST(VersionResponse, RefusesBadUtf8AndWrongWireTypesNamingTheField) {
  struct Case {
    const char* bytes;
    const char* field;
    const char* description;  // empty: any
  };
  // In turn: a text that is not UTF-8, a length of 5 with one byte left, field 1 as a varint, and
  // field 2 as a 32-bit value. In the last, the version before it is read well, so the error must
  // name the second field.
  const Case cases[] = {
      {"0A 02 C3 28", "version", "invalid string value: data is not UTF-8 encoded"},
      {"0A 05 61", "version", ""},
      // A field of the answer with another wire type than its own.
      {"08 07 0A 06 30 2E 31 30 2E 30", "version",
       "invalid wire type: Varint (expected LengthDelimited)"},
      {"0A 06 30 2E 31 30 2E 30 15 01 02 03 04", "git_revision", ""},
  };
  for (const Case& c : cases) {
    auto got = decode_get_version_response(hex(c.bytes));
    ASSERT_FALSE(got) << c.bytes;
    EXPECT_EQ(
        got.error().path(),
        (std::vector<npu_utils::protobuf::WireError::PathEntry>{{"GetVersionResponse", c.field}}))
        << c.bytes;
    // Where no description is given, the path alone is checked.
    if (*c.description != '\0') {
      EXPECT_EQ(got.error().description(), c.description) << c.bytes;
    }
  }
}

TEST(CompileResponse, AnErrorInsideTheOutputNamesItsPath) {
  // The program bytes sent as a varint, inside the output of the result.
  auto got = decode_compile_response(hex("1A 02 08 05"));
  ASSERT_FALSE(got);
  // The path runs from the outermost message inward, and a field inside the oneof goes by the name
  // "result".
  EXPECT_EQ(got.error().to_string(),
            "CompileResponse.result: CompilerOutput.output: invalid wire type: Varint (expected "
            "LengthDelimited)");
  // The error code as a length-delimited value goes by the oneof's name too.
  auto code = decode_compile_response(hex("12 01 07"));
  ASSERT_FALSE(code);
  EXPECT_EQ(
      code.error().path(),
      (std::vector<npu_utils::protobuf::WireError::PathEntry>{{"CompileResponse", "result"}}));
}

TEST(CompileResponse, CountsPackedOrSingle) {
  // 1A 02 01 02 packs both input counts into one field, while the next line repeats 18 for each
  // count. A reader must take both forms and give equal results.
  auto packed = decode_compile_response(hex("1A 0B 0A 00 10 02 1A 02 01 02 22 01 03"));
  auto single = decode_compile_response(hex("1A 0A 0A 00 10 02 18 01 18 02 20 03"));
  ASSERT_TRUE(packed && single);
  EXPECT_EQ(*packed, *single);
  const auto& out = std::get<CompilerOutput>(packed->result);
  EXPECT_EQ(out.number_of_models, 2u);
  EXPECT_EQ(out.inputs, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(out.outputs, (std::vector<std::uint32_t>{3}));
}

TEST(CompileResponse, KeepsLow32BitsOfCounts) {
  // 2^32 + 5 as a varint.
  auto got = decode_compile_response(hex("1A 08 10 85 80 80 80 10 18 07"));
  ASSERT_TRUE(got);
  // The varint holds 2^32 + 5; the upper part is dropped and 5 remains, without an error.
  EXPECT_EQ(std::get<CompilerOutput>(got->result).number_of_models, 5u);
  // A negative number takes ten varint bytes; its low 32 bits, all set, read as -1.
  auto neg = decode_compile_response(hex("10 FF FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(neg);
  EXPECT_EQ(std::get<std::int32_t>(neg->result), -1);
}

TEST(CompileResponse, OneofReplacesAndMerges) {
  // Error then output: the output replaces it.
  auto replaced = decode_compile_response(hex("10 08 1A 02 10 01"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(std::get<CompilerOutput>(replaced->result).number_of_models, 1u);
  // Output then error: the error replaces it.
  auto error_last = decode_compile_response(hex("1A 02 10 01 10 08"));
  ASSERT_TRUE(error_last);
  EXPECT_EQ(std::get<std::int32_t>(error_last->result), 8);
  // Two outputs merge: the second's count, both input lists.
  auto merged = decode_compile_response(hex("1A 04 10 01 18 04 1A 04 10 02 18 05"));
  ASSERT_TRUE(merged);
  const auto& out = std::get<CompilerOutput>(merged->result);
  EXPECT_EQ(out.number_of_models, 2u);
  EXPECT_EQ(out.inputs, (std::vector<std::uint32_t>{4, 5}));
  // With neither an error nor an output the result stays empty, which decoding accepts.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decode_compile_response({})->result));
}

TEST(CompileResponse, WrongWireTypesAndTruncationAreRefused) {
  // The entries starting with 1A 00 first give a valid empty output, so a later bad field must
  // still fail the whole answer. The last two announce 5 bytes where fewer are left.
  const char* const refused[] = {
      "1A 00 12 01 07",        // the error code as a length-delimited value
      "1A 00 18 07",           // the output as a varint
      "1A 02 08 05",           // the program bytes as a varint
      "1A 02 15 01",           // the model count as a 32-bit value (cut short too)
      "1A 05 15 01 00 00 00",  // the model count as a 32-bit value
      "1A 05 10 01",          "1A 02 0A 05",
  };
  for (const char* bytes : refused) EXPECT_FALSE(decode_compile_response(hex(bytes))) << bytes;
  // Counts are repeated numbers: packed and single forms both stay accepted.
  EXPECT_TRUE(decode_compile_response(hex("1A 04 1A 02 01 02")));
  EXPECT_TRUE(decode_compile_response(hex("1A 02 18 01")));
}

TEST(CompileResponse, ReasonBesideTheErrorCode) {
  // Error 5, reason "ab"; a reason sent as a varint is skipped.
  auto got = decode_compile_response(hex("10 05 22 02 61 62"));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<std::int32_t>(got->result), 5);
  // The reason is field 4, separate from the error code, so both are kept side by side.
  EXPECT_EQ(got->reason.view().size(), 2u);
  // Unlike the error code and the output, a reason of the wrong wire type does not refuse the
  // answer, so the error code still gets through.
  auto varint = decode_compile_response(hex("10 05 20 07"));
  ASSERT_TRUE(varint);
  EXPECT_TRUE(varint->reason.view().empty());
  // Bytes that are no UTF-8 do not fail the answer.
  EXPECT_TRUE(decode_compile_response(hex("10 05 22 02 61 FF")));
}

TEST(ErrorCodes, RangeNamesAndTexts) {
  // 14 is the last known code; 15 and -1 on either side of the range give nothing.
  EXPECT_EQ(compile_error_code_from(8), CompileErrorCode::OutOfSram);
  EXPECT_EQ(compile_error_code_from(14), CompileErrorCode::MergeError);
  EXPECT_EQ(compile_error_code_from(15), std::nullopt);
  EXPECT_EQ(compile_error_code_from(-1), std::nullopt);
  EXPECT_EQ(compile_error_code_name(CompileErrorCode::OutOfSram), "OutOfSram");
  EXPECT_EQ(compile_error_code_text(CompileErrorCode::InvalidNpuId), "Invalid NPU ID");
  EXPECT_EQ(target_ir_from_str("enf"), TargetIr::Enf);
  // The match is exact in its letter case.
  EXPECT_FALSE(target_ir_from_str("ENF").has_value());
  EXPECT_EQ(as_str(TargetIr::Ldfg), "ldfg");
}

TEST(BridgeErrorText, EveryVariantDisplaysAndPrintsItself) {
  struct Row {
    BridgeError error;
    const char* display;
    const char* debug;
  };
  // Pairs each error with its two texts. A reason follows the display text after a colon and
  // stands quoted in the debug text. BadProtobuf and BadResponse display alike and differ in the
  // debug text only.
  const Row rows[] = {
      {BridgeError::compiler_not_found(), "oskavel-compiler not found", "CompilerNotFound"},
      // A missing program at any step reads as a missing compiler.
      {BridgeError::io(IoError::from_errno(ENOENT)), "oskavel-compiler not found",
       "CompilerNotFound"},
      {BridgeError::bridged(CompileErrorCode::OutOfSram), "Out of SRAM", "Bridged(OutOfSram)"},
      {BridgeError::bridged(CompileErrorCode::InvalidModel, "x"), "Invalid model: x",
       "Bridged(InvalidModel, \"x\")"},
      {BridgeError::non_utf8_in_config(), "Every string in the configuration should be UTF-8",
       "NonUtf8InConfig"},
      {BridgeError::io(IoError::from_errno(EPIPE)), "Broken pipe (os error 32)",
       "Io(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" })"},
      {BridgeError::io(IoError::unexpected_eof()), "failed to fill whole buffer",
       "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
      {BridgeError::yaml(YamlError{"bad"}), "Failed to parse a YAML compiler config, bad",
       "Yaml(\"bad\")"},
      {BridgeError::bad_protobuf(npu_utils::protobuf::WireError("buffer underflow")),
       "Failed to decode the compiler response",
       "BadProtobuf(DecodeError { description: \"buffer underflow\" })"},
      {BridgeError::incompatible_compiler(">=0.10.0-dev, <0.11.0", "0.9.0"),
       "Incompatible Compiler: >=0.10.0-dev, <0.11.0 required, but 0.9.0 found.",
       "IncompatibleCompiler { required: \">=0.10.0-dev, <0.11.0\", found: \"0.9.0\" }"},
      {BridgeError::bad_response(), "Failed to decode the compiler response", "BadResponse"},
  };
  for (const Row& r : rows) {
    // Each check prints the row's other text when it fails, which tells which row it was.
    EXPECT_EQ(r.error.to_string(), r.display) << r.debug;
    EXPECT_EQ(r.error.debug_string(), r.debug) << r.display;
  }
}

}  // namespace
}  // namespace oskavel_compiler
