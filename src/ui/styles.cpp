// The window's theme lives here.
namespace quorlin::ui {}
