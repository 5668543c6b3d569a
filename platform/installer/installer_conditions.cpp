/*
 * Evaluates installer conditions in two passes: tokenize cuts the text into tokens, then Parser
 * walks them by recursive descent and computes the result as it goes, without building a tree.
 * Each grammar level calls the next tighter one: OR, AND, NOT, comparison, operand. An empty
 * optional means malformed input and is passed up unchanged through every level, so it stays
 * distinct from a condition that is false. Property values are fetched through the caller's lookup
 * at the moment an operand is read.
 */
#include "platform/installer/installer_conditions.hpp"

#include "platform/winpath.hpp"

#include <cctype>
#include <charconv>
#include <variant>
#include <vector>

namespace platform {

namespace {

// Text holds a literal without its quotes. AND, OR and NOT arrive as Name, and the parser tells
// them apart.
struct Token {
    enum Kind { Name, Text, Number, Open, Close, Operator, End } kind = End;
    std::string text;
};

// Only ever clears `ok`, so the caller must set it to true first. For example, A>=1 AND "x" gives
// Name, Operator ">=", Number, Name, Text, End.
std::vector<Token> tokenize(std::string_view s, bool& ok) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(' || c == ')') {
            tokens.push_back({c == '(' ? Token::Open : Token::Close, std::string(1, c)});
            ++i;
        } else if (c == '"') {
            // A literal runs to the next quote, with no escapes; an unclosed one makes the whole
            // condition malformed.
            const std::size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) {
                ok = false;
                return {};
            }
            tokens.push_back({Token::Text, std::string(s.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (c == '=' || c == '<' || c == '>') {
            std::string op(1, c);
            // Takes the longer operator first, so "<=" does not split into "<" and "=". "==" is
            // also cut as one token, which comparison then rejects.
            if (i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>'))) op += s[++i];
            tokens.push_back({Token::Operator, op});
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && i + 1 < s.size() &&
                                                                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A minus belongs to the number only when a digit follows. There is no subtraction:
            // "1-2" becomes 1 and -2, and the parser refuses the leftover -2.
            std::size_t end = i + 1;
            while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
            tokens.push_back({Token::Number, std::string(s.substr(i, end - i))});
            i = end;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '%' || c == '$' || c == '#' ||
                   c == '!' || c == '?' || c == '&') {
            // A prefix such as $ or % counts only as the first character and stays in the name
            // given to the lookup.
            std::size_t end = i + 1;
            while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_' ||
                                      s[end] == '.')) {
                ++end;
            }
            tokens.push_back({Token::Name, std::string(s.substr(i, end - i))});
            i = end;
        } else {
            ok = false;
            return {};
        }
    }
    // The parser indexes tokens without a bounds check. This works because no rule steps past End.
    tokens.push_back({Token::End, {}});
    return tokens;
}

// The whole text must be an integer that fits: "1.0", "+5" and an overflowing number give nothing,
// and comparison then treats them as text.
std::optional<long long> asInteger(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Keeps a reference to the lookup, so the lookup must outlive the parser.
class Parser {
public:
    Parser(std::vector<Token> tokens, const PropertyLookup& property) : tokens_(std::move(tokens)), property_(property) {}

    std::optional<bool> parse() {
        auto value = orExpression();
        // Leftover tokens make the condition malformed, as in "A B", where A alone would have
        // parsed.
        if (!value || tokens_[position_].kind != Token::End) return std::nullopt;
        return value;
    }

private:
    // A value before it is compared: what a property or a literal gives.
    struct Operand {
        std::string text;
        bool truth = false;
    };

    // Parentheses and NOTs within one another: each level is a call of the parser, so a condition
    // of a hundred thousand "(" would end the process on its stack. Real conditions nest a few.
    static constexpr int kMostNesting = 200;
    // Counts a level for as long as it is in scope, so every early return gives it back. NOT and
    // parentheses share the count: level 200 is accepted and level 201 refused.
    struct Nesting {
        explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
        ~Nesting() { --depth_; }
        int& depth_;
    };

    // Moves on only when the word matches. A quoted "and" is Text and so never a keyword.
    bool keyword(std::string_view word) {
        const Token& t = tokens_[position_];
        if (t.kind == Token::Name && winpath::equalsIgnoreCase(t.text, word)) {
            ++position_;
            return true;
        }
        return false;
    }

    std::optional<bool> orExpression() {
        auto left = andExpression();
        while (left && keyword("OR")) {
            // The right side is parsed even when the left already decides, because its tokens must
            // be consumed and its errors found. AND binds tighter: 1 OR 0 AND 0 is true.
            auto right = andExpression();
            if (!right) return std::nullopt;
            left = *left || *right;
        }
        return left;
    }
    std::optional<bool> andExpression() {
        auto left = notExpression();
        while (left && keyword("AND")) {
            auto right = notExpression();
            if (!right) return std::nullopt;
            left = *left && *right;
        }
        return left;
    }
    // NOT covers a whole comparison but stops before AND: NOT A = 1 AND B means (NOT (A = 1)) AND
    // B.
    std::optional<bool> notExpression() {
        if (keyword("NOT")) {
            const Nesting nesting(depth_);
            if (depth_ > kMostNesting) return std::nullopt;
            auto inner = notExpression();
            if (!inner) return std::nullopt;
            return !*inner;
        }
        return comparison();
    }
    std::optional<bool> comparison() {
        // A group yields a truth value, not an operand, so "(A) = 1" leaves the operator unread
        // and is malformed.
        if (tokens_[position_].kind == Token::Open) {
            const Nesting nesting(depth_);
            if (depth_ > kMostNesting) return std::nullopt;
            ++position_;
            auto inner = orExpression();
            if (!inner || tokens_[position_].kind != Token::Close) return std::nullopt;
            ++position_;
            return inner;
        }
        auto left = operand();
        if (!left) return std::nullopt;
        if (tokens_[position_].kind != Token::Operator) return left->truth;
        const std::string op = tokens_[position_++].text;
        auto right = operand();
        if (!right) return std::nullopt;
        int order = 0;
        const auto a = asInteger(left->text), b = asInteger(right->text);
        // Both sides must be integers to compare as numbers: 10 is above 9, but "1.10" sorts below
        // "1.9" because the text comparison meets 1 before 9.
        if (a && b) {
            order = *a < *b ? -1 : (*a > *b ? 1 : 0);
        } else {
            order = left->text.compare(right->text);
            order = order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        if (op == "=") return order == 0;
        if (op == "<>") return order != 0;
        if (op == "<") return order < 0;
        if (op == ">") return order > 0;
        if (op == "<=") return order <= 0;
        if (op == ">=") return order >= 0;
        return std::nullopt;
    }
    std::optional<Operand> operand() {
        const Token t = tokens_[position_];
        switch (t.kind) {
        case Token::Text:
            ++position_;
            return Operand{t.text, !t.text.empty()};
        case Token::Number:
            ++position_;
            // A literal 0 is false, whereas a property whose value is "0" is true, since it is not
            // empty.
            return Operand{t.text, asInteger(t.text).value_or(0) != 0};
        case Token::Name: {
            // A keyword cannot serve as a property name, so "A AND OR" is malformed.
            if (winpath::equalsIgnoreCase(t.text, "AND") || winpath::equalsIgnoreCase(t.text, "OR") ||
                winpath::equalsIgnoreCase(t.text, "NOT")) {
                return std::nullopt;
            }
            ++position_;
            const std::string value = property_(t.text);
            return Operand{value, !value.empty()};
        }
        default:
            return std::nullopt;
        }
    }

    std::vector<Token> tokens_;
    const PropertyLookup& property_;
    std::size_t position_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<bool> evaluateInstallerCondition(std::string_view condition, const PropertyLookup& property) {
    bool ok = true;
    auto tokens = tokenize(condition, ok);
    if (!ok) return std::nullopt;
    // Only the End token is left, so blank text counts as empty too.
    if (tokens.size() == 1) return true;  // empty
    return Parser(std::move(tokens), property).parse();
}

}  // namespace platform
