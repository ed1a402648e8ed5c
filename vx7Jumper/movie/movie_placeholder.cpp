// Replaced by the parser's sources.
