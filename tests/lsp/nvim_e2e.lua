-- Neovim as the client: opens a phrase file with a misspelt reference,
-- waits for the server's diagnostic, then asks for a definition and for
-- the quick fix.
-- Run by nvim_e2e.sh.
local server = vim.env.GW_LSP
local function fail(msg)
  io.stderr:write('nvim_e2e: ' .. msg .. '\n')
  vim.cmd('cquit 1')
end

vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, {
  pattern = '*.phr',
  callback = function(args)
    vim.bo[args.buf].filetype = 'phrase'
    local id = vim.lsp.start_client({ name = 'gabblewit', cmd = { server }, root_dir = vim.fn.getcwd() })
    vim.lsp.buf_attach_client(args.buf, id)
  end,
})

vim.cmd('edit ' .. vim.fn.fnameescape(vim.env.GW_PHRASE_FILE))
local buf = vim.api.nvim_get_current_buf()

local got = vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
if not got then fail('no diagnostics arrived') end
local d = vim.diagnostic.get(buf)[1]
-- Line 3 of the file (0-based 2) holds "[animl]" from column 4.
if d.lnum ~= 2 or d.col ~= 4 or not d.message:find('%[animl%]') then
  fail(string.format('diagnostic at %d:%d: %s', d.lnum, d.col, d.message))
end

-- The definition of "[sound]" on line 1 (0-based 0), column 20.
local params = { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = 0, character = 20 } }
local answers = vim.lsp.buf_request_sync(buf, 'textDocument/definition', params, 10000)
local result
for _, a in pairs(answers or {}) do result = a.result end
if not result or #result ~= 1 then fail('definition: ' .. vim.inspect(answers)) end
local start = result[1].range.start
if start.line ~= 4 or start.character ~= 8 then fail('definition at ' .. vim.inspect(start)) end

-- The quick fix for the misspelt reference replaces it by the rule meant.
local range = { start = { line = 2, character = 5 }, ['end'] = { line = 2, character = 5 } }
local fixes = vim.lsp.buf_request_sync(buf, 'textDocument/codeAction',
  { textDocument = params.textDocument, range = range, context = { diagnostics = {} } }, 10000)
local action
for _, a in pairs(fixes or {}) do action = (a.result or {})[1] end
local edit = action and action.edit.changes[params.textDocument.uri][1]
if not edit or edit.newText ~= '[animal]' or edit.range.start.character ~= 4 then
  fail('code action: ' .. vim.inspect(fixes))
end

print('nvim_e2e: diagnostic, definition and quick fix as expected')
vim.cmd('qall!')
