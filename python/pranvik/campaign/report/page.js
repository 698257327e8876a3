(function () {
  "use strict";
  var table = document.getElementById("results-table");
  if (!table || !table.tBodies.length) return;
  var body = table.tBodies[0];
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);

  function sortKey(row, column) {
    var cell = row.cells[column];
    if (!cell) return "";
    var given = cell.getAttribute("data-sort");
    return given === null ? cell.textContent.trim() : given;
  }

  function compare(a, b) {
    var x = Number(a), y = Number(b);
    if (isFinite(x) && isFinite(y)) return x - y;
    return a.localeCompare(b, undefined, {numeric: true});
  }

  function sortBy(column, descending) {
    var rows = Array.prototype.map.call(body.rows, function (row, index) {
      return {row: row, key: sortKey(row, column), index: index};
    });
    rows.sort(function (p, q) {
      if ((p.key === "") !== (q.key === "")) return p.key === "" ? 1 : -1;
      var order = p.key === "" ? 0 : compare(p.key, q.key);
      return (descending ? -order : order) || p.index - q.index;
    });
    rows.forEach(function (entry) { body.appendChild(entry.row); });
    heads.forEach(function (head, index) {
      if (index === column) head.setAttribute("aria-sort", descending ? "descending" : "ascending");
      else head.removeAttribute("aria-sort");
    });
  }

  heads.forEach(function (head, column) {
    var button = head.querySelector("button");
    if (!button) return;
    button.addEventListener("click", function () {
      var descending = head.getAttribute("aria-sort") === "ascending";
      sortBy(column, descending);
      var address = "#sort=" + head.getAttribute("data-key") + (descending ? ":desc" : ":asc");
      try { history.replaceState(null, "", address); } catch (e) { /* a page kept from the disk may refuse */ }
    });
  });

  var asked = /^#sort=([A-Za-z0-9_]+):(asc|desc)$/.exec(window.location.hash);
  if (!asked) return;
  heads.forEach(function (head) {
    var button = head.querySelector("button");
    if (!button || head.getAttribute("data-key") !== asked[1]) return;
    if (asked[2] === "desc") head.setAttribute("aria-sort", "ascending");
    else head.removeAttribute("aria-sort");
    button.click();
  });
})();
