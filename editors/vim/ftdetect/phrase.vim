" Gabblewit Generator phrase files.
autocmd BufRead,BufNewFile *.phr setfiletype phrase
