.pragma library

// The web pages the interface links to, in one place. These are placeholder
// addresses under the maker's domain until the real pages exist.
var forumUrl = "https://www.velmoralabs.example/community/forum"
var galleryUrl = "https://www.velmoralabs.example/community/gallery"
var productUrl = "https://www.velmoralabs.example/lumetra"
var tutorialsUrl = "https://www.velmoralabs.example/lumetra/tutorials"
var changelogUrl = "https://www.velmoralabs.example/lumetra/changelog"
var supportUrl = "https://www.velmoralabs.example/support"
// "Learn More" of the low graphics memory warning.
var learnMoreUrl = "https://www.velmoralabs.example/support/graphics-memory"
