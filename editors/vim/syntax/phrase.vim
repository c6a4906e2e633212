" Vim syntax file
" Language: Gabblewit Generator phrase file (.phr)
" Comments from "/" outside quotes, keywords in braces, the rule name
" after {Define}, references in square brackets, ( ) and < > groups,
" quoted text, a final tilde that joins two lines.
if exists('b:current_syntax')
  finish
endif

syn match phraseJoin      "\~$"
syn match phraseSeparator "|"
syn match phraseGroup     "[()<>]"
syn region phraseQuoted   start=+"+ end=+"+ end=+$+ contains=phraseJoin oneline
syn region phraseReference start="\[" end="\]" contains=phraseReference,phraseJoin oneline
syn match phraseComment   "/.*$"
syn match phraseBadKeyword "{[^}]*}\="
syn match phraseKeyword   "{\(Main\|Line\|Multiline\|Format\|SetMaxLength\)}"
syn match phraseKeyword   "{Define}" nextgroup=phraseRuleName skipwhite
syn match phraseRuleName  "\[[^\]]*\]" contained

hi def link phraseKeyword    Keyword
hi def link phraseBadKeyword Error
hi def link phraseRuleName   Function
hi def link phraseReference  Identifier
hi def link phraseGroup      Operator
hi def link phraseSeparator  Delimiter
hi def link phraseQuoted     String
hi def link phraseJoin       SpecialChar
hi def link phraseComment    Comment

let b:current_syntax = 'phrase'
