// The codec's one call out to JavaScript (an emscripten library): decoded rows handed over a
// band at a time, to kevo_codec.js's Module.takeRows(pointer, firstRow, rowCount).
mergeInto(LibraryManager.library, {
  kevoWebTakeRows: function (pointer, first, count) {
    Module['takeRows'](pointer, first, count);
  },
});
